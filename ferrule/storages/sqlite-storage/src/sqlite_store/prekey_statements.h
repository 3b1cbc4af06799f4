// prekey_statements.h - the statements on prekeys and signed_prekeys.
// Ids are unsigned 32-bit and bound as signed 32-bit with the same bits.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_PREKEY_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_PREKEY_STATEMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

inline constexpr std::size_t kPreKeyChunk = 900;

/// Insert or replace key and uploaded flag of one pre-key.
[[nodiscard]] shared::QueryResult<std::int64_t> execute_insert_prekeys(shared::StoreConnection& conn,
                                                                       std::uint32_t id, shared::Blob record,
                                                                       bool uploaded, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_prekey(shared::StoreConnection& conn,
                                                                                      std::uint32_t id,
                                                                                      std::int32_t device_id);
/// The highest pre-key id of the account, 0 when it has none.
[[nodiscard]] shared::QueryResult<std::uint32_t> read_max_prekey_id(shared::StoreConnection& conn,
                                                                   std::int32_t device_id);
/// The (id, key) pairs of the ids that exist, in chunks of 900.
[[nodiscard]] shared::QueryResult<std::vector<ferrule::ferrobase::store_backend::PreKeyEntry>> read_prekeys_batch(
    shared::StoreConnection& conn, std::span<const std::uint32_t> ids, std::int32_t device_id);
/// Sets uploaded = 1 on the listed ids, in chunks of 900.
[[nodiscard]] shared::QueryResult<void> mark_prekeys_uploaded_rows(shared::StoreConnection& conn,
                                                                   std::span<const std::uint32_t> ids,
                                                                   std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_prekey(shared::StoreConnection& conn, std::uint32_t id,
                                                              std::int32_t device_id);
/// Deletes the listed ids, in chunks of 900.
[[nodiscard]] shared::QueryResult<void> delete_prekeys_batch(shared::StoreConnection& conn,
                                                             std::span<const std::uint32_t> ids,
                                                             std::int32_t device_id);

[[nodiscard]] shared::QueryResult<std::int64_t> upsert_signed_prekey(shared::StoreConnection& conn,
                                                                     std::uint32_t id, shared::Blob record,
                                                                     std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_signed_prekey(
    shared::StoreConnection& conn, std::uint32_t id, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::vector<ferrule::ferrobase::store_backend::PreKeyEntry>> read_signed_prekeys(
    shared::StoreConnection& conn, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_signed_prekey(shared::StoreConnection& conn,
                                                                     std::uint32_t id, std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_PREKEY_STATEMENTS_H
