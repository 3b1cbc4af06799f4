// device_row_statements.h - the statements on the account's `device` row and
// the two column forms that the store writes itself.
//
// The row holds the account's private keys and ADV secret: a DeviceRow wipes
// its key columns when it goes, and nothing here logs a value.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_STATEMENTS_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store::device::ServerCertChain;
using ferrule::ferrobase::store::device::ServerCertificate;
using ferrule::ferrobase::store::device::ServerClientExpiration;
using ferrule::ferrobase::store_backend::Bytes;

/// The 28 columns of the `device` row, in the order the statements write
/// them (the load reads them in the table's order into the same fields).
struct DeviceRow {
  std::int32_t id = 1;
  std::string lid;  ///< JID text; empty: none
  std::string pn;   ///< JID text; empty: none
  std::int32_t registration_id = 0;
  Bytes noise_key;       ///< 32-byte private key, then 32-byte public key
  Bytes identity_key;    ///< same layout
  Bytes signed_pre_key;  ///< same layout
  std::int32_t signed_pre_key_id = 0;
  Bytes signed_pre_key_signature;
  Bytes adv_secret_key;
  std::optional<Bytes> account;  ///< encoded ADVSignedDeviceIdentity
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

  DeviceRow() = default;
  DeviceRow(const DeviceRow&) = default;
  DeviceRow(DeviceRow&&) noexcept = default;
  DeviceRow& operator=(const DeviceRow&) = default;
  DeviceRow& operator=(DeviceRow&&) noexcept = default;
  /// Wipes the three key pairs and the ADV secret.
  ~DeviceRow();

  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

/// Compact JSON, members in this order: {"expires_at":-5,"version":[2,3000,1023]}.
[[nodiscard]] std::string encode_server_client_expiration(const ServerClientExpiration& expiration);

/// The stored chain (protobuf wire format): field 1 the intermediate, field 2
/// the leaf, each a message of field 1 the 32-byte key and fields 2 and 3 the
/// window's bounds when not 0; field 3 the verified flag, only when set.
[[nodiscard]] Bytes encode_server_cert_chain(const ServerCertChain& chain);

/// INSERT of all 28 columns ON CONFLICT (id) DO UPDATE SET every other
/// column from excluded: an absent optional value clears the stored one.
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_device_row(shared::StoreConnection& conn, const DeviceRow& row);
/// Plain INSERT of all 28 columns: a row with that id already there fails
/// with the unique violation and stays as it was. Returns the row's id.
[[nodiscard]] shared::QueryResult<std::int32_t> insert_device_row(shared::StoreConnection& conn, const DeviceRow& row);
/// The row of `device_id`, or none.
[[nodiscard]] shared::QueryResult<std::optional<DeviceRow>> load_device_row(shared::StoreConnection& conn,
                                                                           std::int32_t device_id);
/// Whether `device_id` has a row.
[[nodiscard]] shared::QueryResult<bool> device_row_exists(shared::StoreConnection& conn, std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_STATEMENTS_H
