#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"

#include <utility>
#include <vector>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/wire_varint.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

namespace {

std::size_t certificate_size(const ServerCertificate& cert) {
  std::size_t size = 0;
  if (!cert.key.empty()) size += 1 + detail::varint_size(cert.key.size()) + cert.key.size();
  if (cert.field2 != 0) size += 1 + detail::varint_size(cert.field2);
  if (cert.field3 != 0) size += 1 + detail::varint_size(cert.field3);
  return size;
}

void put_certificate(Bytes& out, std::uint8_t tag, const ServerCertificate& cert) {
  out.push_back(tag);
  detail::put_varint(out, certificate_size(cert));
  if (!cert.key.empty()) {
    out.push_back(0x0a);
    detail::put_varint(out, cert.key.size());
    out.insert(out.end(), cert.key.begin(), cert.key.end());
  }
  if (cert.field2 != 0) {
    out.push_back(0x10);
    detail::put_varint(out, cert.field2);
  }
  if (cert.field3 != 0) {
    out.push_back(0x18);
    detail::put_varint(out, cert.field3);
  }
}

/// A column of the write order with its value when present.
struct Column {
  std::string_view name;
  std::optional<SqlValue> value;
};

std::vector<Column> columns_of(const DeviceRow& row) {
  const auto opt_blob = [](const std::optional<Bytes>& v) { return v ? std::optional<SqlValue>(Blob(*v)) : std::nullopt; };
  const auto opt_text = [](const std::optional<std::string>& v) {
    return v ? std::optional<SqlValue>(std::string_view(*v)) : std::nullopt;
  };
  return {
      {"id", row.id},
      {"lid", std::string_view(row.lid)},
      {"pn", std::string_view(row.pn)},
      {"registration_id", row.registration_id},
      {"noise_key", Blob(row.noise_key)},
      {"identity_key", Blob(row.identity_key)},
      {"signed_pre_key", Blob(row.signed_pre_key)},
      {"signed_pre_key_id", row.signed_pre_key_id},
      {"signed_pre_key_signature", Blob(row.signed_pre_key_signature)},
      {"adv_secret_key", Blob(row.adv_secret_key)},
      {"account", opt_blob(row.account)},
      {"push_name", std::string_view(row.push_name)},
      {"app_version_primary", row.app_version_primary},
      {"app_version_secondary", row.app_version_secondary},
      {"app_version_tertiary", row.app_version_tertiary},
      {"app_version_last_fetched_ms", row.app_version_last_fetched_ms},
      {"edge_routing_info", opt_blob(row.edge_routing_info)},
      {"props_hash", opt_text(row.props_hash)},
      {"next_pre_key_id", row.next_pre_key_id},
      {"first_unupload_pre_key_id", row.first_unupload_pre_key_id},
      {"server_has_prekeys", std::int32_t{row.server_has_prekeys ? 1 : 0}},
      {"nct_salt", opt_blob(row.nct_salt)},
      {"server_cert_chain", opt_blob(row.server_cert_chain)},
      {"login_counter", row.login_counter},
      {"lid_migrated", std::int32_t{row.lid_migrated ? 1 : 0}},
      {"last_signed_pre_key_rotation_ms", row.last_signed_pre_key_rotation_ms},
      {"read_receipts_disabled", std::int32_t{row.read_receipts_disabled ? 1 : 0}},
      {"server_client_expiration", opt_text(row.server_client_expiration)},
  };
}

/// INSERT INTO `device` (present columns) VALUES (...), the values in order.
std::pair<std::string, std::vector<SqlValue>> insert_of(const DeviceRow& row) {
  std::string names;
  std::vector<SqlValue> values;
  for (const Column& column : columns_of(row)) {
    if (!column.value) continue;
    if (!names.empty()) names += ", ";
    names += "`" + std::string(column.name) + "`";
    values.push_back(*column.value);
  }
  return {"INSERT INTO `device` (" + names + ") VALUES (" + shared::placeholders(values.size()) + ")", std::move(values)};
}

template <class T>
bool read_into(QueryResult<T> value, T& out, std::optional<shared::QueryError>& error) {
  if (!value) {
    error = std::move(value).error();
    return false;
  }
  out = std::move(*value);
  return true;
}

[[nodiscard]] QueryResult<DeviceRow> decode_device(RowReader& r) {
  DeviceRow row;
  std::optional<shared::QueryError> e;
  // The table's column order.
  const bool ok =
      read_into(r.i32(), row.id, e) && read_into(r.text(), row.lid, e) && read_into(r.text(), row.pn, e) &&
      read_into(r.i32(), row.registration_id, e) && read_into(r.blob(), row.noise_key, e) &&
      read_into(r.blob(), row.identity_key, e) && read_into(r.blob(), row.signed_pre_key, e) &&
      read_into(r.i32(), row.signed_pre_key_id, e) && read_into(r.blob(), row.signed_pre_key_signature, e) &&
      read_into(r.blob(), row.adv_secret_key, e) && read_into(r.optional_blob(), row.account, e) &&
      read_into(r.text(), row.push_name, e) && read_into(r.i32(), row.app_version_primary, e) &&
      read_into(r.i32(), row.app_version_secondary, e) && read_into(r.i64(), row.app_version_tertiary, e) &&
      read_into(r.i64(), row.app_version_last_fetched_ms, e) && read_into(r.optional_blob(), row.edge_routing_info, e) &&
      read_into(r.optional_text(), row.props_hash, e) && read_into(r.i32(), row.next_pre_key_id, e) &&
      read_into(r.optional_blob(), row.nct_salt, e) && read_into(r.flag(), row.server_has_prekeys, e) &&
      read_into(r.optional_blob(), row.server_cert_chain, e) && read_into(r.i32(), row.login_counter, e) &&
      read_into(r.i32(), row.first_unupload_pre_key_id, e) && read_into(r.flag(), row.lid_migrated, e) &&
      read_into(r.i64(), row.last_signed_pre_key_rotation_ms, e) && read_into(r.flag(), row.read_receipts_disabled, e) &&
      read_into(r.optional_text(), row.server_client_expiration, e);
  if (!ok) return std::unexpected(std::move(*e));
  return row;
}

}  // namespace

std::string encode_server_client_expiration(const ServerClientExpiration& expiration) {
  return "{\"expires_at\":" + std::to_string(expiration.expires_at) + ",\"version\":[" +
         std::to_string(expiration.version[0]) + "," + std::to_string(expiration.version[1]) + "," +
         std::to_string(expiration.version[2]) + "]}";
}

Bytes encode_server_cert_chain(const ServerCertChain& chain) {
  const std::size_t leaf = certificate_size(chain.leaf);
  const std::size_t intermediate = certificate_size(chain.intermediate);
  const std::size_t size = 1 + detail::varint_size(leaf) + leaf + 1 + detail::varint_size(intermediate) + intermediate + (chain.flag ? 2 : 0);
  Bytes out;
  out.reserve(size);
  put_certificate(out, 0x0a, chain.leaf);
  put_certificate(out, 0x12, chain.intermediate);
  if (chain.flag) out.insert(out.end(), {0x18, 0x01});
  return out;
}

QueryResult<std::int64_t> upsert_device_row(StoreConnection& conn, const DeviceRow& row) {
  auto [sql, values] = insert_of(row);
  sql += " ON CONFLICT (`id`) DO UPDATE SET ";
  bool first = true;
  for (const Column& column : columns_of(row)) {
    if (column.name == "id") continue;
    if (!first) sql += ", ";
    first = false;
    sql += "`" + std::string(column.name) + "` = excluded.`" + std::string(column.name) + "`";
  }
  return conn.execute(Sql{sql, Sql::kFresh}, values);
}

QueryResult<std::int32_t> insert_device_row(StoreConnection& conn, const DeviceRow& row) {
  auto [sql, values] = insert_of(row);
  ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, values));
  return row.id;
}

QueryResult<std::optional<DeviceRow>> load_device_row(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `device`.`id`, `device`.`lid`, `device`.`pn`, `device`.`registration_id`, `device`.`noise_key`, "
      "`device`.`identity_key`, `device`.`signed_pre_key`, `device`.`signed_pre_key_id`, "
      "`device`.`signed_pre_key_signature`, `device`.`adv_secret_key`, `device`.`account`, `device`.`push_name`, "
      "`device`.`app_version_primary`, `device`.`app_version_secondary`, `device`.`app_version_tertiary`, "
      "`device`.`app_version_last_fetched_ms`, `device`.`edge_routing_info`, `device`.`props_hash`, "
      "`device`.`next_pre_key_id`, `device`.`nct_salt`, `device`.`server_has_prekeys`, `device`.`server_cert_chain`, "
      "`device`.`login_counter`, `device`.`first_unupload_pre_key_id`, `device`.`lid_migrated`, "
      "`device`.`last_signed_pre_key_rotation_ms`, `device`.`read_receipts_disabled`, "
      "`device`.`server_client_expiration` FROM `device` WHERE (`device`.`id` = ?) LIMIT ?";
  const SqlValue params[] = {device_id, std::int64_t{1}};
  return conn.load_first<DeviceRow>(Sql{kSql, Sql::kCached}, params, decode_device);
}

QueryResult<bool> device_row_exists(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql = "SELECT COUNT(*) FROM `device` WHERE (`device`.`id` = ?)";
  const SqlValue params[] = {device_id};
  ORVO_TRY(count, conn.load_first<std::int64_t>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.i64(); }));
  return count.value_or(0) > 0;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
