#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_codecs.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;

namespace {

template <std::size_t N>
[[nodiscard]] StoreResult<std::array<std::uint8_t, N>> fixed(const Bytes& column, const char* message) {
  if (column.size() != N) return std::unexpected(StoreError::validation(message));
  std::array<std::uint8_t, N> out{};
  std::copy(column.begin(), column.end(), out.begin());
  return out;
}

/// A bounds-checked reader of the protocol-buffer wire format.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] bool done() const { return at_ >= bytes_.size(); }

  [[nodiscard]] std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (done()) return std::nullopt;
      const std::uint8_t byte = bytes_[at_++];
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<std::span<const std::uint8_t>> length_delimited() {
    const auto length = varint();
    if (!length || *length > bytes_.size() - at_) return std::nullopt;
    const auto out = bytes_.subspan(at_, static_cast<std::size_t>(*length));
    at_ += static_cast<std::size_t>(*length);
    return out;
  }

  /// Skips one field of `wire_type`; groups nest at most `depth` deep.
  [[nodiscard]] bool skip(std::uint32_t wire_type, std::uint32_t field, int depth = 100) {
    switch (wire_type) {
      case 0:
        return varint().has_value();
      case 1:
        return advance(8);
      case 2:
        return length_delimited().has_value();
      case 5:
        return advance(4);
      case 3: {
        if (depth <= 0) return false;
        while (!done()) {
          const auto key = varint();
          if (!key) return false;
          const auto type = static_cast<std::uint32_t>(*key & 7);
          if (type == 4) return (*key >> 3) == field;
          if (!skip(type, static_cast<std::uint32_t>(*key >> 3), depth - 1)) return false;
        }
        return false;
      }
      default:
        return false;
    }
  }

 private:
  bool advance(std::size_t count) {
    if (count > bytes_.size() - at_) return false;
    at_ += count;
    return true;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

StoreError malformed(std::string what) { return StoreError::serialization("server_cert_chain: " + std::move(what)); }

[[nodiscard]] StoreResult<ServerCertificate> decode_certificate(std::span<const std::uint8_t> bytes) {
  ServerCertificate cert;
  WireReader reader(bytes);
  while (!reader.done()) {
    const auto key = reader.varint();
    if (!key) return std::unexpected(malformed("truncated certificate"));
    const auto field = static_cast<std::uint32_t>(*key >> 3);
    const auto type = static_cast<std::uint32_t>(*key & 7);
    if (field == 1) {
      if (type != 2) return std::unexpected(malformed("wrong wire type for certificate key"));
      const auto value = reader.length_delimited();
      if (!value) return std::unexpected(malformed("truncated certificate key"));
      cert.key.assign(value->begin(), value->end());
    } else if (field == 2 || field == 3) {
      if (type != 0) return std::unexpected(malformed("wrong wire type for certificate number"));
      const auto value = reader.varint();
      if (!value) return std::unexpected(malformed("truncated certificate number"));
      (field == 2 ? cert.field2 : cert.field3) = *value;
    } else if (!reader.skip(type, field)) {
      return std::unexpected(malformed("malformed unknown field"));
    }
  }
  return cert;
}

}  // namespace

StoreResult<std::array<std::uint8_t, 32>> check_adv_secret_key(Bytes column) {
  return fixed<32>(column, "Invalid adv_secret_key length");
}

StoreResult<std::array<std::uint8_t, 64>> check_signed_pre_key_signature(Bytes column) {
  return fixed<64>(column, "Invalid signed_pre_key_signature length");
}

StoreResult<ServerCertChain> decode_server_cert_chain(std::span<const std::uint8_t> bytes) {
  ServerCertChain chain;
  bool has_leaf = false;
  bool has_intermediate = false;
  WireReader reader(bytes);
  while (!reader.done()) {
    const auto key = reader.varint();
    if (!key) return std::unexpected(malformed("truncated message"));
    const auto field = static_cast<std::uint32_t>(*key >> 3);
    const auto type = static_cast<std::uint32_t>(*key & 7);
    if (field == 1 || field == 2) {
      if (type != 2) return std::unexpected(malformed("wrong wire type for certificate"));
      const auto value = reader.length_delimited();
      if (!value) return std::unexpected(malformed("truncated certificate"));
      ORVO_TRY(cert, decode_certificate(*value));
      (field == 1 ? chain.leaf : chain.intermediate) = std::move(cert);
      (field == 1 ? has_leaf : has_intermediate) = true;
    } else if (field == 3) {
      if (type != 0) return std::unexpected(malformed("wrong wire type for flag"));
      const auto value = reader.varint();
      if (!value) return std::unexpected(malformed("truncated flag"));
      chain.flag = *value != 0;
    } else if (!reader.skip(type, field)) {
      return std::unexpected(malformed("malformed unknown field"));
    }
  }
  if (!has_leaf) return std::unexpected(StoreError::serialization("server_cert_chain.leaf missing"));
  if (!has_intermediate) return std::unexpected(StoreError::serialization("server_cert_chain.intermediate missing"));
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
  return std::move(*chain);
}

namespace {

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

}  // namespace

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

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
