// device_row_statements.h - the statements on the account's `device` row and
// the two column forms that the store writes itself.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_STATEMENTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::Bytes;

/// The `device` row as written and read, in write order.
struct DeviceRow {
  std::int32_t id = 1;
  std::string lid;
  std::string pn;
  std::int32_t registration_id = 0;
  Bytes noise_key;
  Bytes identity_key;
  Bytes signed_pre_key;
  std::int32_t signed_pre_key_id = 0;
  Bytes signed_pre_key_signature;
  Bytes adv_secret_key;
  std::optional<Bytes> account;
  std::string push_name;
  std::int32_t app_version_primary = 0;
  std::int32_t app_version_secondary = 0;
  std::int64_t app_version_tertiary = 0;
  std::int64_t app_version_last_fetched_ms = 0;
  std::optional<Bytes> edge_routing_info;
  std::optional<std::string> props_hash;
  std::int32_t next_pre_key_id = 0;
  std::int32_t first_unupload_pre_key_id = 0;
  bool server_has_prekeys = false;
  std::optional<Bytes> nct_salt;
  std::optional<Bytes> server_cert_chain;  ///< encode_server_cert_chain()
  std::int32_t login_counter = 0;
  bool lid_migrated = false;
  std::int64_t last_signed_pre_key_rotation_ms = 0;
  bool read_receipts_disabled = false;
  std::optional<std::string> server_client_expiration;  ///< encode_server_client_expiration()
  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

/// The server's client expiry notice.
struct ServerClientExpiration {
  std::int64_t expires_at = 0;
  std::array<std::uint32_t, 3> version{};
};
/// {"expires_at":-5,"version":[2,3000,1023]}
[[nodiscard]] std::string encode_server_client_expiration(const ServerClientExpiration& expiration);

/// One certificate of the server's chain; the two numbers are the handshake's.
struct ServerCertificate {
  Bytes key;  ///< 32 bytes
  std::uint64_t field2 = 0;
  std::uint64_t field3 = 0;
};
struct ServerCertChain {
  ServerCertificate leaf;
  ServerCertificate intermediate;
  bool flag = false;
};
/// Field 1 leaf, field 2 intermediate (always), field 3 the flag when true;
/// in a certificate the key when not empty and each number when not 0.
[[nodiscard]] Bytes encode_server_cert_chain(const ServerCertChain& chain);

/// INSERT ... ON CONFLICT (id) DO UPDATE SET every other column from excluded.
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_device_row(shared::StoreConnection& conn, const DeviceRow& row);
/// Plain INSERT: fails on an existing id. Returns the row's id.
[[nodiscard]] shared::QueryResult<std::int32_t> insert_device_row(shared::StoreConnection& conn, const DeviceRow& row);
[[nodiscard]] shared::QueryResult<std::optional<DeviceRow>> load_device_row(shared::StoreConnection& conn,
                                                                           std::int32_t device_id);
[[nodiscard]] shared::QueryResult<bool> device_row_exists(shared::StoreConnection& conn, std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_STATEMENTS_H
