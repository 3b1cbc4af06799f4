#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"

#include <array>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/wire_varint.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

namespace {

using ferrule::ferrobase::libsignal::core::wipe;

// [CERTIFICATE CHAIN]

std::size_t certificate_size(const ServerCertificate& cert) {
  std::size_t size = 1 + detail::varint_size(cert.key.size()) + cert.key.size();
  if (cert.not_before != 0) size += 1 + detail::varint_size(cert.not_before);
  if (cert.not_after != 0) size += 1 + detail::varint_size(cert.not_after);
  return size;
}

void put_certificate(Bytes& out, std::uint8_t tag, const ServerCertificate& cert) {
  out.push_back(tag);
  detail::put_varint(out, certificate_size(cert));
  out.push_back(0x0a);
  detail::put_varint(out, cert.key.size());
  out.insert(out.end(), cert.key.begin(), cert.key.end());
  if (cert.not_before != 0) {
    out.push_back(0x10);
    detail::put_varint(out, cert.not_before);
  }
  if (cert.not_after != 0) {
    out.push_back(0x18);
    detail::put_varint(out, cert.not_after);
  }
}

// [STATEMENTS]

/// The 28 columns in write order; the statement texts below list them so.
constexpr std::size_t kColumnCount = 28;

// The insert's text, which the upsert continues.
#define ORVO_DEVICE_ROW_INSERT_SQL \
    "INSERT INTO `device` (`id`, `lid`, `pn`, `registration_id`, `noise_key`, `identity_key`, `signed_pre_key`, " \
    "`signed_pre_key_id`, `signed_pre_key_signature`, `adv_secret_key`, `account`, `push_name`, " \
    "`app_version_primary`, `app_version_secondary`, `app_version_tertiary`, `app_version_last_fetched_ms`, " \
    "`edge_routing_info`, `props_hash`, `next_pre_key_id`, `first_unupload_pre_key_id`, `server_has_prekeys`, " \
    "`nct_salt`, `server_cert_chain`, `login_counter`, `lid_migrated`, `last_signed_pre_key_rotation_ms`, " \
    "`read_receipts_disabled`, `server_client_expiration`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, " \
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"

/// INSERT INTO `device` (the 28 columns) VALUES (28 placeholders).
constexpr std::string_view kInsertSql = ORVO_DEVICE_ROW_INSERT_SQL;

/// The insert followed by the update of every other column from excluded.
constexpr std::string_view kUpsertSql =
    ORVO_DEVICE_ROW_INSERT_SQL " ON CONFLICT (`id`) DO UPDATE SET `lid` = excluded.`lid`, "
    "`pn` = excluded.`pn`, `registration_id` = excluded.`registration_id`, `noise_key` = excluded.`noise_key`, "
    "`identity_key` = excluded.`identity_key`, `signed_pre_key` = excluded.`signed_pre_key`, "
    "`signed_pre_key_id` = excluded.`signed_pre_key_id`, "
    "`signed_pre_key_signature` = excluded.`signed_pre_key_signature`, "
    "`adv_secret_key` = excluded.`adv_secret_key`, `account` = excluded.`account`, "
    "`push_name` = excluded.`push_name`, `app_version_primary` = excluded.`app_version_primary`, "
    "`app_version_secondary` = excluded.`app_version_secondary`, "
    "`app_version_tertiary` = excluded.`app_version_tertiary`, "
    "`app_version_last_fetched_ms` = excluded.`app_version_last_fetched_ms`, "
    "`edge_routing_info` = excluded.`edge_routing_info`, `props_hash` = excluded.`props_hash`, "
    "`next_pre_key_id` = excluded.`next_pre_key_id`, "
    "`first_unupload_pre_key_id` = excluded.`first_unupload_pre_key_id`, "
    "`server_has_prekeys` = excluded.`server_has_prekeys`, `nct_salt` = excluded.`nct_salt`, "
    "`server_cert_chain` = excluded.`server_cert_chain`, `login_counter` = excluded.`login_counter`, "
    "`lid_migrated` = excluded.`lid_migrated`, "
    "`last_signed_pre_key_rotation_ms` = excluded.`last_signed_pre_key_rotation_ms`, "
    "`read_receipts_disabled` = excluded.`read_receipts_disabled`, "
    "`server_client_expiration` = excluded.`server_client_expiration`";
#undef ORVO_DEVICE_ROW_INSERT_SQL

SqlValue optional_blob(const std::optional<Bytes>& value) { return value ? SqlValue(Blob(*value)) : SqlValue(nullptr); }

SqlValue optional_text(const std::optional<std::string>& value) {
  return value ? SqlValue(std::string_view(*value)) : SqlValue(nullptr);
}

SqlValue flag(bool value) { return std::int32_t{value ? 1 : 0}; }

/// The bound values in write order (borrowing the row's texts and bytes).
std::array<SqlValue, kColumnCount> values_of(const DeviceRow& row) {
  return {
      row.id,
      std::string_view(row.lid),
      std::string_view(row.pn),
      row.registration_id,
      Blob(row.noise_key),
      Blob(row.identity_key),
      Blob(row.signed_pre_key),
      row.signed_pre_key_id,
      Blob(row.signed_pre_key_signature),
      Blob(row.adv_secret_key),
      optional_blob(row.account),
      std::string_view(row.push_name),
      row.app_version_primary,
      row.app_version_secondary,
      row.app_version_tertiary,
      row.app_version_last_fetched_ms,
      optional_blob(row.edge_routing_info),
      optional_text(row.props_hash),
      row.next_pre_key_id,
      row.first_unupload_pre_key_id,
      flag(row.server_has_prekeys),
      optional_blob(row.nct_salt),
      optional_blob(row.server_cert_chain),
      row.login_counter,
      flag(row.lid_migrated),
      row.last_signed_pre_key_rotation_ms,
      flag(row.read_receipts_disabled),
      optional_text(row.server_client_expiration),
  };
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

/// Reads the columns in the table's order (the load's select list).
[[nodiscard]] QueryResult<DeviceRow> decode_device(RowReader& r) {
  DeviceRow row;
  std::optional<shared::QueryError> e;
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

DeviceRow::~DeviceRow() {
  wipe(noise_key);
  wipe(identity_key);
  wipe(signed_pre_key);
  wipe(adv_secret_key);
}

std::string encode_server_client_expiration(const ServerClientExpiration& expiration) {
  return "{\"expires_at\":" + std::to_string(expiration.expires_at) + ",\"version\":[" +
         std::to_string(expiration.version[0]) + "," + std::to_string(expiration.version[1]) + "," +
         std::to_string(expiration.version[2]) + "]}";
}

Bytes encode_server_cert_chain(const ServerCertChain& chain) {
  const std::size_t intermediate = certificate_size(chain.intermediate);
  const std::size_t leaf = certificate_size(chain.leaf);
  const std::size_t size = 1 + detail::varint_size(intermediate) + intermediate + 1 + detail::varint_size(leaf) +
                           leaf + (chain.verified ? 2 : 0);
  Bytes out;
  out.reserve(size);
  put_certificate(out, 0x0a, chain.intermediate);
  put_certificate(out, 0x12, chain.leaf);
  if (chain.verified) out.insert(out.end(), {0x18, 0x01});
  return out;
}

QueryResult<std::int64_t> upsert_device_row(StoreConnection& conn, const DeviceRow& row) {
  const auto values = values_of(row);
  return conn.execute(Sql{kUpsertSql, Sql::kCached}, values);
}

QueryResult<std::int32_t> insert_device_row(StoreConnection& conn, const DeviceRow& row) {
  const auto values = values_of(row);
  ORVO_TRY_VOID(conn.execute(Sql{kInsertSql, Sql::kCached}, values));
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
