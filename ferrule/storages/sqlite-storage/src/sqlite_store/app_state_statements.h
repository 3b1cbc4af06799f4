// app_state_statements.h - the statements on app_state_keys,
// app_state_versions and app_state_mutation_macs.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_STATEMENTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

inline constexpr std::size_t kMacReadChunk = 500;
inline constexpr std::size_t kMacDeleteChunk = 500;
inline constexpr std::size_t kMacUpsertChunk = 100;

[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_app_state_key_data(
    shared::StoreConnection& conn, shared::Blob key_id, std::int32_t device_id);
/// The decoded key; a stored record that does not decode is logged and read as none.
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::AppStateSyncKey>> read_app_state_sync_key(
    shared::StoreConnection& conn, shared::Blob key_id, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_app_state_key(shared::StoreConnection& conn,
                                                                     shared::Blob key_id, shared::Blob key_data,
                                                                     std::int32_t device_id);
/// The highest-ordered key id whose record decodes, or none.
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_latest_app_state_sync_key_id(
    shared::StoreConnection& conn, std::int32_t device_id);

[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_app_state_version_data(
    shared::StoreConnection& conn, std::string_view name, std::int32_t device_id);
/// The decoded state; a stored record that does not decode is logged and read as none.
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::HashState>> read_app_state_version(
    shared::StoreConnection& conn, std::string_view name, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_app_state_version(shared::StoreConnection& conn,
                                                                         std::string_view name,
                                                                         shared::Blob state_data,
                                                                         std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_app_state_version_row(shared::StoreConnection& conn,
                                                                             std::string_view name,
                                                                             std::int32_t device_id);

[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_mutation_mac(
    shared::StoreConnection& conn, std::string_view name, shared::Blob index_mac, std::int32_t device_id);
/// The stored value MACs of the requested 32-byte index MACs (chunks of 500;
/// stored index MACs of another length are dropped).
[[nodiscard]] shared::QueryResult<std::map<ferrule::ferrobase::store_backend::Key32, ferrule::ferrobase::store_backend::Bytes>> read_mutation_macs(
    shared::StoreConnection& conn, std::string_view name, std::span<const ferrule::ferrobase::store_backend::Key32> index_macs,
    std::int32_t device_id);
/// Inserts or replaces MAC rows at `version`, 100 rows per statement.
[[nodiscard]] shared::QueryResult<void> insert_mutation_mac_rows(
    shared::StoreConnection& conn, std::string_view name, std::uint64_t version,
    std::span<const ferrule::ferrobase::store_backend::AppStateMutationMac> macs, std::int32_t device_id);
/// Deletes MAC rows by index MAC, 500 per statement.
[[nodiscard]] shared::QueryResult<void> delete_mutation_mac_rows(shared::StoreConnection& conn, std::string_view name,
                                                                 std::span<const ferrule::ferrobase::store_backend::Bytes> index_macs,
                                                                 std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> clear_mutation_mac_rows(shared::StoreConnection& conn,
                                                                        std::string_view name,
                                                                        std::int32_t device_id);
/// The statements of a patch commit, in order: the state, the removals, the
/// additions at the state's version. Run it inside one transaction.
[[nodiscard]] shared::QueryResult<void> commit_app_state_patch_rows(
    shared::StoreConnection& conn, std::string_view name, shared::Blob state_data, std::uint64_t version,
    std::span<const ferrule::ferrobase::store_backend::Bytes> removed, std::span<const ferrule::ferrobase::store_backend::AppStateMutationMac> added,
    std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_APP_STATE_STATEMENTS_H
