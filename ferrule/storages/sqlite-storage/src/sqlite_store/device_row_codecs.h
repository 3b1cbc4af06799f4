// device_row_codecs.h - the checked column values of the account's `device`
// row: fixed-length key material, the cached server certificate chain and
// the server's client expiry notice. (The devices_json form of the device
// registry is serialize_device_entries() in device_list_statements.h.)
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_CODECS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_CODECS_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

/// The 32 bytes of `adv_secret_key`; any other length fails with
/// Validation "Invalid adv_secret_key length".
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::array<std::uint8_t, 32>> check_adv_secret_key(
    ferrule::ferrobase::store_backend::Bytes column);
/// The 64 bytes of `signed_pre_key_signature`; any other length fails with
/// Validation "Invalid signed_pre_key_signature length".
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::array<std::uint8_t, 64>> check_signed_pre_key_signature(
    ferrule::ferrobase::store_backend::Bytes column);

/// Decodes the stored chain (field 1 leaf, field 2 intermediate, field 3
/// flag; in a certificate field 1 the key, fields 2 and 3 numbers). Failure:
/// Serialization ("server_cert_chain.leaf missing", ... or the decoder's).
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ServerCertChain> decode_server_cert_chain(
    std::span<const std::uint8_t> bytes);
/// The decoded chain of the column, or none for NULL or a blob that does not
/// decode (logged at warning level; the next connect fetches a fresh chain).
[[nodiscard]] std::optional<ServerCertChain> load_server_cert_chain(const std::optional<ferrule::ferrobase::store_backend::Bytes>& column,
                                                                    std::int32_t device_id);

/// Reads {"expires_at":..,"version":[a,b,c]} (keys in any order, unknown keys
/// skipped) or [expires_at, [a,b,c]]; none for NULL or anything else.
[[nodiscard]] std::optional<ServerClientExpiration> parse_server_client_expiration(
    const std::optional<std::string>& column);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DEVICE_ROW_CODECS_H
