// device_list_statements.h - the statements on device_registry and
// sender_key_devices, and the devices_json column form (the device entries'
// one JSON form, shared with the client's device-list cache:
// ferrule/ferrobase/src/cached_records/record_json.h):
//   [{"device_id":0,"key_index":null,"is_hosted":false},...]
//
// Times (the list's timestamp, updated_at) are stored as whole 64-bit
// integers. Rows that older versions wrote as 32-bit values read back as
// they always did (the column keeps their sign).
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_LIST_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_LIST_STATEMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

inline constexpr std::size_t kDeviceListChunk = 900;
inline constexpr std::size_t kSenderKeyDeviceChunk = 190;

/// Compact JSON of the entries, keys in the order device_id, key_index,
/// is_hosted; "[]" for none. Cannot fail.
[[nodiscard]] std::string serialize_device_entries(std::span<const ferrule::ferrobase::store_backend::DeviceEntry> entries);
/// Reads the JSON form: one array (blanks around values allowed, nothing
/// after it) of objects (any key order, unknown keys skipped, a repeated key
/// an error, device_id required) or [device_id, key_index, is_hosted?]
/// arrays. Grows its result only by the entries it has read. Failure:
/// StoreError::Serialization naming what was wrong; never throws.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::vector<ferrule::ferrobase::store_backend::DeviceEntry>> parse_device_entries(
    std::string_view json);

/// A device list in its stored form, prepared once before a write (every
/// attempt of a retried write binds the same values).
struct DeviceRegistryRow {
  std::string user_id;
  std::string devices_json;
  std::int64_t timestamp = 0;
  std::optional<std::string> phash;
  std::optional<std::int32_t> raw_id;
};

/// The stored form of `list`.
[[nodiscard]] DeviceRegistryRow device_registry_row(const ferrule::ferrobase::store_backend::DeviceList& list);

/// Inserts or replaces a user's row (NULLs of the row overwrite; the key
/// stays). `updated_at` is Unix seconds, stored whole.
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_device_registry_row(shared::StoreConnection& conn,
                                                                          const DeviceRegistryRow& row,
                                                                          std::int32_t device_id,
                                                                          std::int64_t updated_at);
/// upsert_device_registry_row() of device_registry_row(list).
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_device_list(shared::StoreConnection& conn,
                                                                   const ferrule::ferrobase::store_backend::DeviceList& list,
                                                                   std::int32_t device_id, std::int64_t updated_at);
/// The user's list, or none; a stored devices_json that does not parse
/// fails with StoreError::Serialization.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::optional<ferrule::ferrobase::store_backend::DeviceList>> read_device_list(
    shared::StoreConnection& conn, std::string_view user, std::int32_t device_id);
/// The lists of the users that have one (chunks of 900, one statement each,
/// no transaction); users without a row are left out. One damaged row fails
/// the whole call.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::vector<ferrule::ferrobase::store_backend::DeviceList>> read_device_lists(
    shared::StoreConnection& conn, std::span<const std::string> users, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_device_list_row(shared::StoreConnection& conn,
                                                                       std::string_view user, std::int32_t device_id);

/// A group's tracked devices; any stored has_key other than 0 reads as true.
[[nodiscard]] shared::QueryResult<std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus>> read_sender_key_devices(
    shared::StoreConnection& conn, std::string_view group_jid, std::int32_t device_id);
/// Inserts or updates the flags, 190 rows per statement; every row (and
/// the SET clause) gets `now`. Opens no transaction of its own.
[[nodiscard]] shared::QueryResult<void> upsert_sender_key_devices(
    shared::StoreConnection& conn, std::string_view group_jid,
    std::span<const ferrule::ferrobase::store_backend::SenderKeyDeviceStatus> devices, std::int32_t device_id, std::int64_t now);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_sender_key_group(shared::StoreConnection& conn,
                                                                        std::string_view group_jid,
                                                                        std::int32_t device_id);
/// Removes the listed devices from every group (190 per statement).
[[nodiscard]] shared::QueryResult<void> delete_sender_key_device_jids(shared::StoreConnection& conn,
                                                                      std::span<const std::string> device_jids,
                                                                      std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_all_sender_key_devices(shared::StoreConnection& conn,
                                                                              std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_LIST_STATEMENTS_H
