// device_row_codecs.h - the account's `device` row and the device record:
// the checked column values (fixed-length key material, the signed
// identity, the cached server certificate chain, the server's client expiry
// notice) and the conversions between a whole row and a record. (The
// devices_json form of the device registry is serialize_device_entries() in
// device_list_statements.h.)
//
//   DeviceRow row = device_row_from(device, store_device_id);   // never fails
//   ORVO_TRY(loaded, device_from_row(row, store_device_id));     // checked
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_CODECS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_CODECS_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"

namespace ferrule::ferroschema {
class ADVSignedDeviceIdentity;
}  // namespace ferrule::ferroschema

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store::device::Device;

// [KEY MATERIAL]

/// A key pair column: the first 32 bytes the private key, the last 32 the
/// public key, taken as stored. Any other length than 64 fails with
/// Validation "Invalid KeyPair length: {n}".
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ferrule::ferrobase::store::device::KeyPair> check_key_pair(
    const ferrule::ferrobase::store_backend::Bytes& column);
/// The 32 bytes of `adv_secret_key`; any other length fails with
/// Validation "Invalid adv_secret_key length".
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ferrule::ferrobase::store::device::Key32> check_adv_secret_key(
    const ferrule::ferrobase::store_backend::Bytes& column);
/// The 64 bytes of `signed_pre_key_signature`; any other length fails with
/// Validation "Invalid signed_pre_key_signature length".
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::array<std::uint8_t, 64>> check_signed_pre_key_signature(
    const ferrule::ferrobase::store_backend::Bytes& column);

// [SIGNED IDENTITY]

namespace device_row {
/// The `account` column, consumed: none for NULL (an empty value is not
/// NULL: it decodes to an identity with no fields), else the decoded
/// identity. Bytes that do not decode fail with Serialization carrying the
/// decoder's error, and so fail the whole load.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::optional<ferrule::ferroschema::ADVSignedDeviceIdentity>>
decode_account(std::optional<ferrule::ferrobase::store_backend::Bytes> column);
/// None stays none; an identity moves into a new shared, immutable holder.
[[nodiscard]] std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity> share_account(
    std::optional<ferrule::ferroschema::ADVSignedDeviceIdentity> identity);
}  // namespace device_row

/// The `account` column as the loaded device holds it: decode_account, then
/// share_account (null for NULL).
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<
    std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity>>
decode_account_identity(const std::optional<ferrule::ferrobase::store_backend::Bytes>& column);

// [CERTIFICATE CHAIN]

/// Decodes the stored chain (see encode_server_cert_chain; a repeated
/// certificate field merges into the earlier one, unknown fields are
/// skipped). Every failure is Serialization: the wire decoder's, then
/// "server_cert_chain.intermediate missing", "server_cert_chain.leaf
/// missing", then "noise_cert.key: expected 32 bytes, got {n}" for the
/// intermediate's key and then the leaf's.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ServerCertChain> decode_server_cert_chain(
    std::span<const std::uint8_t> bytes);
/// The decoded chain of the column, or none for NULL or a blob that does not
/// decode (logged at warning level with the blob's size; the next connect
/// then runs the full handshake). Never fails.
[[nodiscard]] std::optional<ServerCertChain> load_server_cert_chain(
    const std::optional<ferrule::ferrobase::store_backend::Bytes>& column, std::int32_t device_id);

// [CLIENT EXPIRATION]

/// Reads {"expires_at":..,"version":[a,b,c]} (keys in any order, unknown keys
/// skipped) or [expires_at, [a,b,c]]; none for NULL or anything else.
[[nodiscard]] std::optional<ServerClientExpiration> parse_server_client_expiration(
    const std::optional<std::string>& column);

// [WHOLE ROW]

/// The row of `device` for the store of `device_id`: JIDs as text (none:
/// empty text), key pairs private half first, the identity and the chain
/// encoded, the expiry notice as JSON, the tertiary version zero-extended.
/// Never fails.
[[nodiscard]] DeviceRow device_row_from(const Device& device, std::int32_t device_id);

/// The record of a loaded row, checked in this order, stopping at the first
/// failure: JIDs (empty or unparsable: none), the three key pairs, the
/// signature, the ADV secret, the signed identity; then, never failing, the
/// certificate chain (undecodable: none, logged for `device_id`), the expiry
/// notice (unreadable: none), the tertiary version (outside 0..2^32-1: 0).
/// The record always carries the default DeviceProps.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<Device> device_from_row(const DeviceRow& row,
                                                                                     std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_CODECS_H
