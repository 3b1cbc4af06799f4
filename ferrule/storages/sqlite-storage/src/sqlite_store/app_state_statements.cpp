#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_statements.h"

#include <spdlog/spdlog.h>

#include <string>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::AppStateMutationMac;
using ferrule::ferrobase::store_backend::AppStateSyncKey;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::Key32;

/// The logger this file writes to.
constexpr std::string_view kStatementsLogTarget = "ferrule_sqlite_storage::sqlite_store";

QueryResult<std::optional<Bytes>> read_app_state_key_data(StoreConnection& conn, Blob key_id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `app_state_keys`.`key_data` FROM `app_state_keys` WHERE ((`app_state_keys`.`key_id` = ?) AND "
      "(`app_state_keys`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {key_id, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::optional<AppStateSyncKey>> read_app_state_sync_key(StoreConnection& conn, Blob key_id,
                                                                    std::int32_t device_id) {
  ORVO_TRY(data, read_app_state_key_data(conn, key_id, device_id));
  if (!data) return std::optional<AppStateSyncKey>{};
  auto key = decode_app_state_sync_key(*data);
  if (!key) {
    const auto* cause = key.error().source();
    ferrule::ferrobase::support::logger_for(kStatementsLogTarget)->warn(
        "app_state_sync_key blob ({} bytes) failed to decode: {}; treating as absent, key will be re-requested",
        data->size(), cause != nullptr ? cause->to_string() : key.error().to_string());
    return std::optional<AppStateSyncKey>{};
  }
  return std::optional<AppStateSyncKey>(std::move(*key));
}

QueryResult<std::int64_t> upsert_app_state_key(StoreConnection& conn, Blob key_id, Blob key_data,
                                               std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "INSERT INTO `app_state_keys` (`key_id`, `key_data`, `device_id`) VALUES (?, ?, ?) "
      "ON CONFLICT (`key_id`, `device_id`) DO UPDATE SET `key_data` = ?";
  const SqlValue params[] = {key_id, key_data, device_id, key_data};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_latest_app_state_sync_key_id(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `app_state_keys`.`key_id`, `app_state_keys`.`key_data` FROM `app_state_keys` WHERE "
      "(`app_state_keys`.`device_id` = ?) ORDER BY `app_state_keys`.`key_id` DESC";
  const SqlValue params[] = {device_id};
  std::vector<std::pair<Bytes, Bytes>> rows;
  using KeyRow = std::pair<Bytes, Bytes>;
  ORVO_TRY_VOID(conn.load_all<KeyRow>(
      Sql{kSql, Sql::kCached}, params,
      [](RowReader& r) -> QueryResult<KeyRow> {
        ORVO_TRY(id, r.blob());
        ORVO_TRY(data, r.blob());
        return KeyRow{std::move(id), std::move(data)};
      },
      rows));
  for (auto& [id, data] : rows) {
    if (decode_app_state_sync_key(data)) return std::optional<Bytes>(std::move(id));
  }
  return std::optional<Bytes>{};
}

QueryResult<std::optional<Bytes>> read_app_state_version_data(StoreConnection& conn, std::string_view name,
                                                              std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `app_state_versions`.`state_data` FROM `app_state_versions` WHERE ((`app_state_versions`.`name` = ?) "
      "AND (`app_state_versions`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {name, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::optional<HashState>> read_app_state_version(StoreConnection& conn, std::string_view name,
                                                             std::int32_t device_id) {
  ORVO_TRY(data, read_app_state_version_data(conn, name, device_id));
  if (!data) return std::optional<HashState>{};
  auto state = decode_hash_state(*data);
  if (!state) {
    const auto* cause = state.error().source();
    ferrule::ferrobase::support::logger_for(kStatementsLogTarget)->warn(
        "app_state_version blob ({} bytes) failed to decode: {}; treating the collection as never synced so it "
        "rebuilds",
        data->size(), cause != nullptr ? cause->to_string() : state.error().to_string());
    return std::optional<HashState>{};
  }
  return std::optional<HashState>(std::move(*state));
}

QueryResult<std::int64_t> upsert_app_state_version(StoreConnection& conn, std::string_view name, Blob state_data,
                                                   std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "INSERT INTO `app_state_versions` (`name`, `state_data`, `device_id`) VALUES (?, ?, ?) "
      "ON CONFLICT (`name`, `device_id`) DO UPDATE SET `state_data` = ?";
  const SqlValue params[] = {name, state_data, device_id, state_data};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::int64_t> delete_app_state_version_row(StoreConnection& conn, std::string_view name,
                                                       std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `app_state_versions` WHERE ((`app_state_versions`.`name` = ?) AND "
      "(`app_state_versions`.`device_id` = ?))";
  const SqlValue params[] = {name, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_mutation_mac(StoreConnection& conn, std::string_view name, Blob index_mac,
                                                    std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `app_state_mutation_macs`.`value_mac` FROM `app_state_mutation_macs` WHERE "
      "(((`app_state_mutation_macs`.`name` = ?) AND (`app_state_mutation_macs`.`index_mac` = ?)) AND "
      "(`app_state_mutation_macs`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {name, index_mac, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::map<Key32, Bytes>> read_mutation_macs(StoreConnection& conn, std::string_view name,
                                                       std::span<const Key32> index_macs, std::int32_t device_id) {
  std::map<Key32, Bytes> found;
  ORVO_TRY_VOID(shared::for_each_chunk<Key32>(index_macs, kMacReadChunk, [&](std::span<const Key32> chunk) {
    const std::string sql =
        "SELECT `app_state_mutation_macs`.`index_mac`, `app_state_mutation_macs`.`value_mac` FROM "
        "`app_state_mutation_macs` WHERE (((`app_state_mutation_macs`.`name` = ?) AND "
        "(`app_state_mutation_macs`.`index_mac` IN (" + shared::placeholders(chunk.size()) +
        "))) AND (`app_state_mutation_macs`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 2);
    params.emplace_back(name);
    for (const Key32& mac : chunk) params.emplace_back(Blob(mac));
    params.emplace_back(device_id);
    return conn.query(Sql{sql, Sql::kFresh}, params, [&](RowReader& r) -> QueryResult<bool> {
      ORVO_TRY(index, r.blob());
      ORVO_TRY(value, r.blob());
      if (index.size() != 32) return true;
      Key32 key;
      std::ranges::copy(index, key.begin());
      found.insert_or_assign(key, std::move(value));
      return true;
    });
  }));
  return found;
}

QueryResult<void> insert_mutation_mac_rows(StoreConnection& conn, std::string_view name, std::uint64_t version,
                                           std::span<const AppStateMutationMac> macs, std::int32_t device_id) {
  return shared::for_each_chunk<AppStateMutationMac>(macs, kMacUpsertChunk, [&](std::span<const AppStateMutationMac> chunk) {
    const std::string sql =
        "INSERT INTO `app_state_mutation_macs` (`name`, `version`, `index_mac`, `value_mac`, `device_id`) VALUES " +
        shared::value_groups(chunk.size(), 5) +
        " ON CONFLICT (`name`, `index_mac`, `device_id`) DO UPDATE SET `version` = excluded.`version`, "
        "`value_mac` = excluded.`value_mac`";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() * 5);
    for (const AppStateMutationMac& mac : chunk) {
      params.emplace_back(name);
      params.emplace_back(static_cast<std::int64_t>(version));
      params.emplace_back(Blob(mac.index_mac));
      params.emplace_back(Blob(mac.value_mac));
      params.emplace_back(device_id);
    }
    return detail::discard_count(conn.execute(Sql{sql, Sql::kFresh}, params));
  });
}

QueryResult<void> delete_mutation_mac_rows(StoreConnection& conn, std::string_view name,
                                           std::span<const Bytes> index_macs, std::int32_t device_id) {
  return shared::for_each_chunk<Bytes>(index_macs, kMacDeleteChunk, [&](std::span<const Bytes> chunk) {
    const std::string sql =
        "DELETE FROM `app_state_mutation_macs` WHERE (((`app_state_mutation_macs`.`name` = ?) AND "
        "(`app_state_mutation_macs`.`index_mac` IN (" + shared::placeholders(chunk.size()) +
        "))) AND (`app_state_mutation_macs`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 2);
    params.emplace_back(name);
    for (const Bytes& mac : chunk) params.emplace_back(Blob(mac));
    params.emplace_back(device_id);
    return detail::discard_count(conn.execute(Sql{sql, Sql::kFresh}, params));
  });
}

QueryResult<std::int64_t> clear_mutation_mac_rows(StoreConnection& conn, std::string_view name,
                                                  std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `app_state_mutation_macs` WHERE ((`app_state_mutation_macs`.`name` = ?) AND "
      "(`app_state_mutation_macs`.`device_id` = ?))";
  const SqlValue params[] = {name, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<void> commit_app_state_patch_rows(StoreConnection& conn, std::string_view name, Blob state_data,
                                              std::uint64_t version, std::span<const Bytes> removed,
                                              std::span<const AppStateMutationMac> added, std::int32_t device_id) {
  ORVO_TRY_VOID(upsert_app_state_version(conn, name, state_data, device_id));
  ORVO_TRY_VOID(delete_mutation_mac_rows(conn, name, removed, device_id));
  return insert_mutation_mac_rows(conn, name, version, added, device_id);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
