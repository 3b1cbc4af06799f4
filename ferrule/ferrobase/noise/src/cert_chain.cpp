#include "ferrule/ferrobase/noise/src/cert_chain.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/handshake.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"

namespace ferrule::ferrobase::noise {
namespace {

// The service's trust anchor. The root serial is the issuer serial every
// intermediate names.
constexpr TrustAnchor kServiceAnchor{
    .root_key = {0x06, 0xC2, 0x1C, 0xE9, 0x3D, 0x70, 0x94, 0x7A, 0x8D, 0xC1, 0xE6,
                 0x69, 0x21, 0xD8, 0xFE, 0x05, 0xD2, 0xE3, 0xAA, 0x76, 0xF8, 0xF3,
                 0x67, 0xF2, 0xF6, 0x4B, 0x64, 0xBF, 0x42, 0xAC, 0x50, 0x5B},
    .root_serial = 0,
};

template <class Record>
[[nodiscard]] std::expected<Record, HandshakeError> decode(ByteView bytes) {
  Record record;
  ORVO_TRY_VOID_MAP(ferrule::ferroschema::decode_checked(bytes, record), [](const auto& error) {
    return HandshakeError::protobuf_decode(error.message());
  });
  return record;
}

ByteView view_of(const std::string& bytes) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/// `Some(value)` or `None`, as the serial mismatch text shows them.
std::string optional_text(bool present, std::uint32_t value) {
  const auto serial = present ? std::optional<std::uint32_t>(value) : std::nullopt;
  return ferrule::ferrobase::support::debug_optional(serial, [](std::uint32_t number) { return std::to_string(number); });
}

HandshakeError fail(std::string text) {
  return HandshakeError::cert_verification(std::move(text));
}

std::optional<ByteView> signature_of(const ferrule::ferroschema::NoiseCert& cert) {
  if (!cert.has_signature()) return std::nullopt;
  return view_of(cert.signature());
}

}  // namespace

const TrustAnchor& TrustAnchor::service() noexcept {
  return kServiceAnchor;
}

bool ServerCertInfo::is_valid_at(std::uint64_t now) const noexcept {
  return intermediate_not_before <= now && now < intermediate_not_after && leaf_not_before <= now &&
         now < leaf_not_after;
}

std::expected<void, HandshakeError> check_cert_windows(const ServerCertInfo& info, std::uint64_t now,
                                                       std::uint64_t tolerance) {
  // now + tolerance >= not_before and now < not_after + tolerance, written
  // so that neither side can overflow.
  const auto check = [&](std::string_view name, std::uint64_t not_before,
                         std::uint64_t not_after) -> std::expected<void, HandshakeError> {
    if (now < not_before && not_before - now > tolerance) {
      return std::unexpected(
          fail(fmt::format("{} cert is not valid yet (not before {}, now {})", name, not_before, now)));
    }
    if (now >= not_after && now - not_after >= tolerance) {
      return std::unexpected(
          fail(fmt::format("{} cert has expired (not after {}, now {})", name, not_after, now)));
    }
    return {};
  };
  ORVO_TRY_VOID(check("Intermediate", info.intermediate_not_before, info.intermediate_not_after));
  ORVO_TRY_VOID(check("Leaf", info.leaf_not_before, info.leaf_not_after));
  return {};
}

std::expected<void, HandshakeError> verify_cert_signature(const Key32& signer_key, ByteView details,
                                                          std::optional<ByteView> signature,
                                                          std::string_view certificate_name) {
  if (!signature) return std::unexpected(fail(fmt::format("Missing {} signature", certificate_name)));
  const auto failed = [&] {
    return std::unexpected(fail(fmt::format("{} signature failed XEdDSA verify", certificate_name)));
  };
  ferrule::ferrobase::libsignal::crypto::Signature xeddsa{};
  if (signature->size() != xeddsa.size()) return failed();
  std::ranges::copy(*signature, xeddsa.begin());
  const ByteView parts[] = {details};
  if (!ferrule::ferrobase::libsignal::crypto::CurvePublicKey(signer_key).verify(parts, xeddsa)) return failed();
  return {};
}

std::expected<ServerCertInfo, HandshakeError> verify_server_cert_chain(ByteView chain_bytes,
                                                                       ByteView server_static_key,
                                                                       const TrustAnchor& anchor) {
  ORVO_TRY(chain, decode<ferrule::ferroschema::NoiseCertChain>(chain_bytes));
  if (!chain.has_intermediate()) return std::unexpected(fail("Missing intermediate cert"));
  if (!chain.has_leaf()) return std::unexpected(fail("Missing leaf cert"));

  // Intermediate: issued by the anchor, certifies a 32-byte key, signed by
  // the anchor's key.
  const auto& intermediate = chain.intermediate();
  if (!intermediate.has_details()) return std::unexpected(fail("Missing intermediate details"));
  const auto intermediate_details_bytes = view_of(intermediate.details());
  ORVO_TRY(intermediate_details, decode<ferrule::ferroschema::NoiseCertDetails>(intermediate_details_bytes));
  if (intermediate_details.issuer_serial() != anchor.root_serial) {
    return std::unexpected(fail(fmt::format("Unexpected intermediate issuer serial: got {}, expected {}",
                                            intermediate_details.issuer_serial(), anchor.root_serial)));
  }
  if (!intermediate_details.has_key() || intermediate_details.key().empty()) {
    return std::unexpected(fail("Intermediate details missing key"));
  }
  if (intermediate_details.key().size() != 32) {
    return std::unexpected(fail("Intermediate details key is not 32 bytes"));
  }
  Key32 intermediate_key{};
  std::copy_n(intermediate_details.key().begin(), 32, intermediate_key.begin());
  ORVO_TRY_VOID(verify_cert_signature(anchor.root_key, intermediate_details_bytes, signature_of(intermediate),
                                      "intermediate"));

  // Leaf: issued by the intermediate, certifies the server's static key,
  // signed by the intermediate's key.
  const auto& leaf = chain.leaf();
  if (!leaf.has_details()) return std::unexpected(fail("Missing leaf details"));
  const auto leaf_details_bytes = view_of(leaf.details());
  ORVO_TRY(leaf_details, decode<ferrule::ferroschema::NoiseCertDetails>(leaf_details_bytes));
  const bool issuer_matches =
      leaf_details.has_issuer_serial() == intermediate_details.has_serial() &&
      (!leaf_details.has_issuer_serial() || leaf_details.issuer_serial() == intermediate_details.serial());
  if (!issuer_matches) {
    return std::unexpected(
        fail(fmt::format("Leaf issuer serial mismatch: got {}, expected {}",
                         optional_text(leaf_details.has_issuer_serial(), leaf_details.issuer_serial()),
                         optional_text(intermediate_details.has_serial(), intermediate_details.serial()))));
  }
  const auto leaf_key_bytes = view_of(leaf_details.key());
  if (!leaf_details.has_key() || leaf_key_bytes.size() != 32 ||
      !std::equal(leaf_key_bytes.begin(), leaf_key_bytes.end(), server_static_key.begin(),
                  server_static_key.end())) {
    return std::unexpected(fail("Cert key does not match decrypted static key"));
  }
  ORVO_TRY_VOID(verify_cert_signature(intermediate_key, leaf_details_bytes, signature_of(leaf), "leaf"));

  ServerCertInfo info;
  info.intermediate_key = intermediate_key;
  std::copy_n(leaf_key_bytes.begin(), 32, info.leaf_key.begin());
  info.intermediate_not_before = intermediate_details.not_before();
  info.intermediate_not_after = intermediate_details.not_after();
  info.leaf_not_before = leaf_details.not_before();
  info.leaf_not_after = leaf_details.not_after();
  return info;
}

}  // namespace ferrule::ferrobase::noise
