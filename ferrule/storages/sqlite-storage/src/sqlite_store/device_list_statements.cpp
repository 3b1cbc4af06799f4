#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include "ferrule/ferrobase/src/cached_records/record_json.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;

namespace {

/// user_id, devices_json, timestamp, phash, raw_id. The timestamp is read as
/// a 64-bit integer: whole values and older 32-bit ones alike.
[[nodiscard]] QueryResult<DeviceRegistryRow> decode_row(RowReader& r) {
  ORVO_TRY(user, r.text());
  ORVO_TRY(json, r.text());
  ORVO_TRY(timestamp, r.i64());
  ORVO_TRY(phash, r.optional_text());
  ORVO_TRY(raw_id, r.optional_i32());
  return DeviceRegistryRow{std::move(user), std::move(json), timestamp, std::move(phash), raw_id};
}

[[nodiscard]] StoreResult<DeviceList> device_list_from_row(DeviceRegistryRow row) {
  ORVO_TRY(devices, parse_device_entries(row.devices_json));
  devices.shrink_to_fit();
  return DeviceList{std::move(row.user_id), std::move(devices), row.timestamp, std::move(row.phash), row.raw_id};
}

constexpr std::string_view kRegistryColumns =
    "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
    "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry`";

}  // namespace

std::string serialize_device_entries(std::span<const DeviceEntry> entries) {
  return ferrule::ferrobase::cached_records::write_device_entries(entries);
}

StoreResult<std::vector<DeviceEntry>> parse_device_entries(std::string_view json) {
  auto entries = ferrule::ferrobase::cached_records::read_device_entries(json);
  if (!entries) return std::unexpected(StoreError::serialization(entries.error().message()));
  return std::move(*entries);
}

DeviceRegistryRow device_registry_row(const DeviceList& list) {
  return DeviceRegistryRow{list.user, serialize_device_entries(list.devices), list.timestamp, list.phash, list.raw_id};
}

QueryResult<std::int64_t> upsert_device_registry_row(StoreConnection& conn, const DeviceRegistryRow& row,
                                                     std::int32_t device_id, std::int64_t updated_at) {
  static constexpr std::string_view kSql =
      "INSERT INTO `device_registry` (`user_id`, `devices_json`, `timestamp`, `phash`, `device_id`, `updated_at`, "
      "`raw_id`) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (`user_id`, `device_id`) DO UPDATE SET "
      "`devices_json` = excluded.`devices_json`, `timestamp` = excluded.`timestamp`, `phash` = excluded.`phash`, "
      "`updated_at` = excluded.`updated_at`, `raw_id` = excluded.`raw_id`";
  const SqlValue params[] = {
      std::string_view(row.user_id),
      std::string_view(row.devices_json),
      row.timestamp,
      row.phash ? SqlValue(std::string_view(*row.phash)) : SqlValue(nullptr),
      device_id,
      updated_at,
      row.raw_id ? SqlValue(*row.raw_id) : SqlValue(nullptr),
  };
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::int64_t> upsert_device_list(StoreConnection& conn, const DeviceList& list, std::int32_t device_id,
                                             std::int64_t updated_at) {
  return upsert_device_registry_row(conn, device_registry_row(list), device_id, updated_at);
}

StoreResult<std::optional<DeviceList>> read_device_list(StoreConnection& conn, std::string_view user,
                                                        std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
      "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry` WHERE "
      "((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {user, device_id, std::int64_t{1}};
  ORVO_TRY_MAP(row, conn.load_first<DeviceRegistryRow>(Sql{kSql, Sql::kCached}, params, decode_row), shared::to_store_error);
  if (!row) return std::optional<DeviceList>{};
  ORVO_TRY(list, device_list_from_row(std::move(*row)));
  return std::optional<DeviceList>(std::move(list));
}

StoreResult<std::vector<DeviceList>> read_device_lists(StoreConnection& conn, std::span<const std::string> users,
                                                       std::int32_t device_id) {
  std::vector<DeviceList> lists;
  lists.reserve(std::min(users.size(), kDeviceListChunk));
  std::vector<DeviceRegistryRow> rows;
  for (std::size_t at = 0; at < users.size(); at += kDeviceListChunk) {
    const auto chunk = users.subspan(at, std::min(kDeviceListChunk, users.size() - at));
    // Appended piece by piece (GCC 12 misjudges the bounds of a chain of +).
    std::string sql(kRegistryColumns);
    sql += " WHERE ((`device_registry`.`user_id` IN (";
    sql += shared::placeholders(chunk.size());
    sql += ")) AND (`device_registry`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& user : chunk) params.emplace_back(std::string_view(user));
    params.emplace_back(device_id);
    // A chunk's rows are collected first and decoded after its statement
    // has finished, so no statement stays open across a failed decode.
    rows.clear();
    ORVO_TRY_VOID_MAP(conn.load_all<DeviceRegistryRow>(Sql{sql, Sql::kFresh}, params, decode_row, rows),
                      shared::to_store_error);
    for (auto& row : rows) {
      ORVO_TRY(list, device_list_from_row(std::move(row)));
      lists.push_back(std::move(list));
    }
  }
  return lists;
}

QueryResult<std::int64_t> delete_device_list_row(StoreConnection& conn, std::string_view user, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `device_registry` WHERE ((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?))";
  const SqlValue params[] = {user, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::vector<SenderKeyDeviceStatus>> read_sender_key_devices(StoreConnection& conn,
                                                                        std::string_view group_jid,
                                                                        std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `sender_key_devices`.`device_jid`, `sender_key_devices`.`has_key` FROM `sender_key_devices` WHERE "
      "((`sender_key_devices`.`group_jid` = ?) AND (`sender_key_devices`.`device_id` = ?))";
  const SqlValue params[] = {group_jid, device_id};
  std::vector<SenderKeyDeviceStatus> rows;
  ORVO_TRY_VOID(conn.load_all<SenderKeyDeviceStatus>(
      Sql{kSql, Sql::kCached}, params,
      [](RowReader& r) -> QueryResult<SenderKeyDeviceStatus> {
        ORVO_TRY(jid, r.text());
        // Read whole: any value other than 0 is a positive mark, also one
        // beyond 32 bits.
        ORVO_TRY(has_key, r.i64());
        return SenderKeyDeviceStatus{std::move(jid), has_key != 0};
      },
      rows));
  return rows;
}

QueryResult<void> upsert_sender_key_devices(StoreConnection& conn, std::string_view group_jid,
                                            std::span<const SenderKeyDeviceStatus> devices, std::int32_t device_id,
                                            std::int64_t now) {
  return shared::for_each_chunk<SenderKeyDeviceStatus>(devices, kSenderKeyDeviceChunk, [&](std::span<const SenderKeyDeviceStatus> chunk) -> QueryResult<void> {
    const std::string sql =
        "INSERT INTO `sender_key_devices` (`group_jid`, `device_jid`, `has_key`, `device_id`, `updated_at`) VALUES " +
        shared::value_groups(chunk.size(), 5) +
        " ON CONFLICT (`group_jid`, `device_jid`, `device_id`) DO UPDATE SET `has_key` = excluded.`has_key`, "
        "`updated_at` = ?";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() * 5 + 1);
    for (const SenderKeyDeviceStatus& device : chunk) {
      params.emplace_back(group_jid);
      params.emplace_back(std::string_view(device.device_jid));
      params.emplace_back(std::int32_t{device.has_key ? 1 : 0});
      params.emplace_back(device_id);
      params.emplace_back(now);
    }
    params.emplace_back(now);
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::int64_t> delete_sender_key_group(StoreConnection& conn, std::string_view group_jid,
                                                  std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `sender_key_devices` WHERE ((`sender_key_devices`.`group_jid` = ?) AND "
      "(`sender_key_devices`.`device_id` = ?))";
  const SqlValue params[] = {group_jid, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<void> delete_sender_key_device_jids(StoreConnection& conn, std::span<const std::string> device_jids,
                                                std::int32_t device_id) {
  return shared::for_each_chunk<std::string>(device_jids, kSenderKeyDeviceChunk, [&](std::span<const std::string> chunk) -> QueryResult<void> {
    const std::string sql = "DELETE FROM `sender_key_devices` WHERE ((`sender_key_devices`.`device_jid` IN (" +
                            shared::placeholders(chunk.size()) + ")) AND (`sender_key_devices`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& jid : chunk) params.emplace_back(std::string_view(jid));
    params.emplace_back(device_id);
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::int64_t> delete_all_sender_key_devices(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql = "DELETE FROM `sender_key_devices` WHERE (`sender_key_devices`.`device_id` = ?)";
  const SqlValue params[] = {device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
