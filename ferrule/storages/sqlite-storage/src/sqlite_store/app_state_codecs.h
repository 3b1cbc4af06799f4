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

namespace ferrule_sqlite_storage::sqlite_store {

[[nodiscard]] ferrobase::store::Bytes encode_app_state_sync_key(const ferrobase::store::AppStateSyncKey& key);
[[nodiscard]] ferrobase::store::StoreResult<ferrobase::store::AppStateSyncKey> decode_app_state_sync_key(
    std::span<const std::uint8_t> bytes);

[[nodiscard]] ferrobase::store::Bytes encode_hash_state(const ferrobase::store::HashState& state);
[[nodiscard]] ferrobase::store::StoreResult<ferrobase::store::HashState> decode_hash_state(
    std::span<const std::uint8_t> bytes);

/// Serialization carrying "{label}: expected {expected} bytes, got {actual}".
[[nodiscard]] ferrobase::store::StoreError fixed_length_error(std::string_view label, std::size_t expected,
                                                              std::size_t actual);

}  // namespace ferrule_sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_CODECS_H
