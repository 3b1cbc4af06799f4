// app_state_codecs.h - the stored forms of app-state sync keys and hash
// states: protocol-buffer wire-format records written field by field.
//
// Decoding skips unknown fields (groups nested at most 100 deep), fails on a
// known field with the wrong wire type or a truncated record, and checks the
// fixed lengths ("app_state_sync_key.key_data: expected 32 bytes, got 31").
// Every failure is StoreError::Serialization.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_CODECS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_CODECS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

[[nodiscard]] ferrule::ferrobase::store_backend::Bytes encode_app_state_sync_key(const ferrule::ferrobase::store_backend::AppStateSyncKey& key);
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ferrule::ferrobase::store_backend::AppStateSyncKey> decode_app_state_sync_key(
    std::span<const std::uint8_t> bytes);

[[nodiscard]] ferrule::ferrobase::store_backend::Bytes encode_hash_state(const ferrule::ferrobase::store_backend::HashState& state);
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ferrule::ferrobase::store_backend::HashState> decode_hash_state(
    std::span<const std::uint8_t> bytes);

/// Serialization carrying "{label}: expected {expected} bytes, got {actual}".
[[nodiscard]] ferrule::ferrobase::store_backend::StoreError fixed_length_error(std::string_view label, std::size_t expected,
                                                              std::size_t actual);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_CODECS_H
