#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_codecs.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <expected>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/decode_error.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store::device::KeyPair;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferroschema::DecodeError;
using ferrule::ferroschema::DecodeErrorKind;
using Identity = std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity>;

namespace {

// [KEY MATERIAL]

template <std::size_t N>
[[nodiscard]] StoreResult<std::array<std::uint8_t, N>> fixed(const Bytes& column, const char* message) {
  if (column.size() != N) return std::unexpected(StoreError::validation(message));
  std::array<std::uint8_t, N> out{};
  std::copy(column.begin(), column.end(), out.begin());
  return out;
}

// [WIRE READER]

/// Nesting allowed below the chain message (its certificates and skipped groups).
constexpr int kMaxDepth = 100;

StoreError decode_failure(DecodeError error) {
  return StoreError::serialization(ferrule::ferrobase::store_backend::make_text_error(error.message(), "DecodeError"));
}

DecodeError error_of(DecodeErrorKind kind) { return DecodeError{.kind = kind}; }

/// A bounds-checked reader of the protocol-buffer wire format.
class DeviceRowReader {
 public:
  explicit DeviceRowReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] bool done() const { return at_ >= bytes_.size(); }

  /// At most ten bytes; the tenth carries only the top bit of 64.
  [[nodiscard]] std::expected<std::uint64_t, DecodeError> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (done()) return std::unexpected(error_of(DecodeErrorKind::unexpected_end));
      const std::uint8_t byte = bytes_[at_++];
      if (shift == 63 && byte > 1) return std::unexpected(error_of(DecodeErrorKind::varint_too_long));
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected(error_of(DecodeErrorKind::varint_too_long));
  }

  /// A field key: field number (1 to 2^29-1) and wire type (0 to 5).
  [[nodiscard]] std::expected<std::pair<std::uint32_t, std::uint32_t>, DecodeError> key() {
    auto raw = varint();
    if (!raw) return std::unexpected(raw.error());
    const std::uint64_t field = *raw >> 3;
    const auto type = static_cast<std::uint32_t>(*raw & 7);
    if (field == 0 || field > 0x1fff'ffffU) return std::unexpected(error_of(DecodeErrorKind::invalid_field_number));
    if (type > 5) return std::unexpected(DecodeError{.kind = DecodeErrorKind::invalid_wire_type, .found = type});
    return std::pair{static_cast<std::uint32_t>(field), type};
  }

  [[nodiscard]] std::expected<std::span<const std::uint8_t>, DecodeError> length_delimited() {
    auto length = varint();
    if (!length) return std::unexpected(length.error());
    if (*length > bytes_.size() - at_) return std::unexpected(error_of(DecodeErrorKind::unexpected_end));
    const auto out = bytes_.subspan(at_, static_cast<std::size_t>(*length));
    at_ += static_cast<std::size_t>(*length);
    return out;
  }

  /// Skips one field of `type`; groups nest within `depth` levels.
  [[nodiscard]] std::expected<void, DecodeError> skip(std::uint32_t type, std::uint32_t field, int depth) {
    switch (type) {
      case 0:
        return discard(varint());
      case 1:
        return advance(8);
      case 2:
        return discard(length_delimited());
      case 5:
        return advance(4);
      case 3:
        return skip_group(field, depth);
      default:  // an end-group key where a field was expected
        return std::unexpected(DecodeError{.kind = DecodeErrorKind::invalid_wire_type, .found = type});
    }
  }

 private:
  template <class T>
  static std::expected<void, DecodeError> discard(std::expected<T, DecodeError> value) {
    if (!value) return std::unexpected(value.error());
    return {};
  }

  std::expected<void, DecodeError> advance(std::size_t count) {
    if (count > bytes_.size() - at_) return std::unexpected(error_of(DecodeErrorKind::unexpected_end));
    at_ += count;
    return {};
  }

  std::expected<void, DecodeError> skip_group(std::uint32_t field, int depth) {
    if (depth <= 0) return std::unexpected(error_of(DecodeErrorKind::depth_exceeded));
    while (!done()) {
      auto next = key();
      if (!next) return std::unexpected(next.error());
      const auto [inner, type] = *next;
      if (type == 4) {
        if (inner != field) return std::unexpected(DecodeError{.kind = DecodeErrorKind::invalid_end_group, .field_number = inner});
        return {};
      }
      auto skipped = skip(type, inner, depth - 1);
      if (!skipped) return skipped;
    }
    return std::unexpected(error_of(DecodeErrorKind::unexpected_end));
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

DecodeError mismatch(std::uint32_t field, std::uint32_t expected, std::uint32_t found) {
  return DecodeError{.kind = DecodeErrorKind::wire_type_mismatch, .field_number = field, .expected = expected, .found = found};
}

/// A certificate as decoded: the key of any length (checked later).
struct DecodedCertificate {
  Bytes key;
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
};

/// Merges one occurrence of a certificate message into `cert`.
[[nodiscard]] std::expected<void, DecodeError> merge_certificate(std::span<const std::uint8_t> bytes,
                                                                 DecodedCertificate& cert) {
  DeviceRowReader reader(bytes);
  while (!reader.done()) {
    auto key = reader.key();
    if (!key) return std::unexpected(key.error());
    const auto [field, type] = *key;
    if (field == 1) {
      if (type != 2) return std::unexpected(mismatch(field, 2, type));
      auto value = reader.length_delimited();
      if (!value) return std::unexpected(value.error());
      cert.key.assign(value->begin(), value->end());
    } else if (field == 2 || field == 3) {
      if (type != 0) return std::unexpected(mismatch(field, 0, type));
      auto value = reader.varint();
      if (!value) return std::unexpected(value.error());
      (field == 2 ? cert.not_before : cert.not_after) = *value;
    } else {
      auto skipped = reader.skip(type, field, kMaxDepth - 1);
      if (!skipped) return skipped;
    }
  }
  return {};
}

/// The chain's fields as read, before the presence and length checks.
struct DecodedChain {
  std::optional<DecodedCertificate> intermediate;
  std::optional<DecodedCertificate> leaf;
  bool verified = false;
};

[[nodiscard]] std::expected<DecodedChain, DecodeError> read_chain(std::span<const std::uint8_t> bytes) {
  DecodedChain chain;
  DeviceRowReader reader(bytes);
  while (!reader.done()) {
    auto key = reader.key();
    if (!key) return std::unexpected(key.error());
    const auto [field, type] = *key;
    if (field == 1 || field == 2) {
      if (type != 2) return std::unexpected(mismatch(field, 2, type));
      auto value = reader.length_delimited();
      if (!value) return std::unexpected(value.error());
      auto& cert = field == 1 ? chain.intermediate : chain.leaf;
      if (!cert) cert.emplace();
      auto merged = merge_certificate(*value, *cert);
      if (!merged) return std::unexpected(merged.error());
    } else if (field == 3) {
      if (type != 0) return std::unexpected(mismatch(field, 0, type));
      auto value = reader.varint();
      if (!value) return std::unexpected(value.error());
      chain.verified = *value != 0;
    } else {
      auto skipped = reader.skip(type, field, kMaxDepth);
      if (!skipped) return std::unexpected(skipped.error());
    }
  }
  return chain;
}

[[nodiscard]] StoreResult<ServerCertificate> checked_certificate(const DecodedCertificate& cert) {
  if (cert.key.size() != 32) return std::unexpected(fixed_length_error("noise_cert.key", 32, cert.key.size()));
  ServerCertificate out;
  std::copy(cert.key.begin(), cert.key.end(), out.key.begin());
  out.not_before = cert.not_before;
  out.not_after = cert.not_after;
  return out;
}

// [CLIENT EXPIRATION]

std::optional<std::int64_t> as_i64(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::array<std::uint32_t, 3>> as_version(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<std::uint32_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& part = value[i];
    if (!part.is_number_unsigned()) return std::nullopt;  // negatives parse as signed
    const auto v = part.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    out[i] = static_cast<std::uint32_t>(v);
  }
  return out;
}

// [WHOLE ROW]

/// 32-byte private key, then 32-byte public key.
Bytes key_pair_column(const KeyPair& pair) {
  Bytes out;
  out.reserve(64);
  out.insert(out.end(), pair.private_key.bytes.begin(), pair.private_key.bytes.end());
  out.insert(out.end(), pair.public_key.begin(), pair.public_key.end());
  return out;
}

/// A JID column: empty or unparsable text gives none.
std::optional<ferrule::ferrobase::store::device::Jid> jid_column(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto parsed = ferrule::ferrobase::store::device::Jid::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string jid_text(const std::optional<ferrule::ferrobase::store::device::Jid>& jid) {
  return jid ? jid->to_string() : std::string();
}

/// The stored 64-bit tertiary version part; outside the u32 range: 0.
std::uint32_t tertiary_version(std::int64_t stored) {
  if (stored < 0 || stored > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return 0;
  return static_cast<std::uint32_t>(stored);
}

}  // namespace

// [KEY MATERIAL]

StoreResult<KeyPair> check_key_pair(const Bytes& column) {
  if (column.size() != 64) return std::unexpected(StoreError::validation("Invalid KeyPair length: " + std::to_string(column.size())));
  KeyPair pair;
  std::copy_n(column.begin(), 32, pair.private_key.bytes.begin());
  std::copy_n(column.begin() + 32, 32, pair.public_key.begin());
  return pair;
}

StoreResult<ferrule::ferrobase::store::device::Key32> check_adv_secret_key(const Bytes& column) {
  if (column.size() != 32) return std::unexpected(StoreError::validation("Invalid adv_secret_key length"));
  ferrule::ferrobase::store::device::Key32 secret;
  std::copy(column.begin(), column.end(), secret.bytes.begin());
  return secret;
}

StoreResult<std::array<std::uint8_t, 64>> check_signed_pre_key_signature(const Bytes& column) {
  return fixed<64>(column, "Invalid signed_pre_key_signature length");
}

// [SIGNED IDENTITY]

namespace device_row {

StoreResult<std::optional<ferrule::ferroschema::ADVSignedDeviceIdentity>> decode_account(
    std::optional<Bytes> column) {
  if (!column) return std::optional<ferrule::ferroschema::ADVSignedDeviceIdentity>();
  // The column's bytes are released on every way out.
  const Bytes bytes = std::move(*column);
  column.reset();
  ferrule::ferroschema::ADVSignedDeviceIdentity identity;
  auto decoded = ferrule::ferroschema::decode_adv_signed_device_identity(bytes, identity);
  if (!decoded) return std::unexpected(decode_failure(decoded.error()));
  return std::optional<ferrule::ferroschema::ADVSignedDeviceIdentity>(std::move(identity));
}

Identity share_account(std::optional<ferrule::ferroschema::ADVSignedDeviceIdentity> identity) {
  if (!identity) return Identity{};
  return std::make_shared<const ferrule::ferroschema::ADVSignedDeviceIdentity>(std::move(*identity));
}

}  // namespace device_row

StoreResult<Identity> decode_account_identity(const std::optional<Bytes>& column) {
  ORVO_TRY(identity, device_row::decode_account(column));
  return device_row::share_account(std::move(identity));
}

// [CERTIFICATE CHAIN]

StoreResult<ServerCertChain> decode_server_cert_chain(std::span<const std::uint8_t> bytes) {
  auto read = read_chain(bytes);
  if (!read) return std::unexpected(decode_failure(read.error()));
  if (!read->intermediate) return std::unexpected(StoreError::serialization("server_cert_chain.intermediate missing"));
  if (!read->leaf) return std::unexpected(StoreError::serialization("server_cert_chain.leaf missing"));
  ServerCertChain chain;
  ORVO_TRY(intermediate, checked_certificate(*read->intermediate));
  ORVO_TRY(leaf, checked_certificate(*read->leaf));
  chain.intermediate = intermediate;
  chain.leaf = leaf;
  chain.verified = read->verified;
  return chain;
}

std::optional<ServerCertChain> load_server_cert_chain(const std::optional<Bytes>& column, std::int32_t device_id) {
  if (!column) return std::nullopt;
  auto chain = decode_server_cert_chain(*column);
  if (!chain) {
    ferrule::ferrobase::support::logger_for("ferrule_sqlite_storage::sqlite_store")->warn(
        "device {} server_cert_chain blob ({} bytes) failed to decode: {}; dropping cache, next connect will use XX",
        device_id, column->size(), chain.error().to_string());
    return std::nullopt;
  }
  return *chain;
}

// [CLIENT EXPIRATION]

std::optional<ServerClientExpiration> parse_server_client_expiration(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  // A key repeated in the top-level object is an error (the parser itself
  // would keep the last one).
  bool repeated_key = false;
  std::set<std::string> top_keys;
  const nlohmann::json::parser_callback_t watch_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                           nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second) {
      repeated_key = true;
    }
    return true;
  };
  const auto value = nlohmann::json::parse(*column, watch_keys, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated_key) return std::nullopt;
  const nlohmann::json* expires_at = nullptr;
  const nlohmann::json* version = nullptr;
  if (value.is_object()) {
    if (!value.contains("expires_at") || !value.contains("version")) return std::nullopt;
    expires_at = &value.at("expires_at");
    version = &value.at("version");
  } else if (value.is_array() && value.size() == 2) {
    expires_at = &value[0];
    version = &value[1];
  } else {
    return std::nullopt;
  }
  const auto when = as_i64(*expires_at);
  const auto parts = as_version(*version);
  if (!when || !parts) return std::nullopt;
  return ServerClientExpiration{.expires_at = *when, .version = *parts};
}

// [WHOLE ROW]

DeviceRow device_row_from(const Device& device, std::int32_t device_id) {
  DeviceRow row;
  row.id = device_id;
  row.lid = jid_text(device.lid);
  row.pn = jid_text(device.pn);
  row.registration_id = static_cast<std::int32_t>(device.registration_id);
  row.noise_key = key_pair_column(device.noise_key);
  row.identity_key = key_pair_column(device.identity_key);
  row.signed_pre_key = key_pair_column(device.signed_pre_key);
  row.signed_pre_key_id = static_cast<std::int32_t>(device.signed_pre_key_id);
  row.signed_pre_key_signature.assign(device.signed_pre_key_signature.begin(), device.signed_pre_key_signature.end());
  row.adv_secret_key.assign(device.adv_secret_key.bytes.begin(), device.adv_secret_key.bytes.end());
  if (device.account) {
    const std::string encoded = ferrule::ferroschema::encode_adv_signed_device_identity(*device.account);
    row.account = Bytes(encoded.begin(), encoded.end());
  }
  row.push_name = device.push_name;
  row.app_version_primary = static_cast<std::int32_t>(device.app_version_primary);
  row.app_version_secondary = static_cast<std::int32_t>(device.app_version_secondary);
  row.app_version_tertiary = std::int64_t{device.app_version_tertiary};
  row.app_version_last_fetched_ms = device.app_version_last_fetched_ms;
  row.edge_routing_info = device.edge_routing_info;
  row.props_hash = device.props_hash;
  row.next_pre_key_id = static_cast<std::int32_t>(device.next_pre_key_id);
  row.first_unupload_pre_key_id = static_cast<std::int32_t>(device.first_unupload_pre_key_id);
  row.server_has_prekeys = device.server_has_prekeys;
  row.nct_salt = device.nct_salt;
  if (device.server_cert_chain) row.server_cert_chain = encode_server_cert_chain(*device.server_cert_chain);
  row.login_counter = static_cast<std::int32_t>(device.login_counter);
  row.lid_migrated = device.lid_migrated;
  row.last_signed_pre_key_rotation_ms = device.last_signed_pre_key_rotation_ms;
  row.read_receipts_disabled = device.read_receipts_disabled;
  if (device.server_client_expiration) {
    row.server_client_expiration = encode_server_client_expiration(*device.server_client_expiration);
  }
  return row;
}

StoreResult<Device> device_from_row(const DeviceRow& row, std::int32_t device_id) {
  Device device;
  device.lid = jid_column(row.lid);
  device.pn = jid_column(row.pn);
  ORVO_TRY(noise_key, check_key_pair(row.noise_key));
  ORVO_TRY(identity_key, check_key_pair(row.identity_key));
  ORVO_TRY(signed_pre_key, check_key_pair(row.signed_pre_key));
  ORVO_TRY(signature, check_signed_pre_key_signature(row.signed_pre_key_signature));
  ORVO_TRY(adv_secret_key, check_adv_secret_key(row.adv_secret_key));
  ORVO_TRY(account, decode_account_identity(row.account));
  device.noise_key = noise_key;
  device.identity_key = identity_key;
  device.signed_pre_key = signed_pre_key;
  device.signed_pre_key_signature = signature;
  device.adv_secret_key = adv_secret_key;
  device.account = std::move(account);
  device.server_cert_chain = load_server_cert_chain(row.server_cert_chain, device_id);
  device.server_client_expiration = parse_server_client_expiration(row.server_client_expiration);
  device.app_version_tertiary = tertiary_version(row.app_version_tertiary);
  device.registration_id = static_cast<std::uint32_t>(row.registration_id);
  device.signed_pre_key_id = static_cast<std::uint32_t>(row.signed_pre_key_id);
  device.push_name = row.push_name;
  device.app_version_primary = static_cast<std::uint32_t>(row.app_version_primary);
  device.app_version_secondary = static_cast<std::uint32_t>(row.app_version_secondary);
  device.app_version_last_fetched_ms = row.app_version_last_fetched_ms;
  device.edge_routing_info = row.edge_routing_info;
  device.props_hash = row.props_hash;
  device.next_pre_key_id = static_cast<std::uint32_t>(row.next_pre_key_id);
  device.first_unupload_pre_key_id = static_cast<std::uint32_t>(row.first_unupload_pre_key_id);
  device.server_has_prekeys = row.server_has_prekeys;
  device.nct_salt = row.nct_salt;
  device.login_counter = static_cast<std::uint32_t>(row.login_counter);
  device.lid_migrated = row.lid_migrated;
  device.last_signed_pre_key_rotation_ms = row.last_signed_pre_key_rotation_ms;
  device.read_receipts_disabled = row.read_receipts_disabled;
  return device;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
