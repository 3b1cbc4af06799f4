// cert_chain.h - the check of the server's certificate chain.
//
// In a full (or fallback) handshake the server sends, encrypted, a chain of
// two certificates: the trust anchor's key signs the intermediate, the
// intermediate's key signs the leaf, and the leaf names the server's static
// key. The check yields the record a later resumed handshake relies on:
//
//   ORVO_TRY(info, verify_server_cert_chain(chain_bytes, server_static, anchor));
//   ORVO_TRY_VOID(check_cert_windows(info, now_seconds));
//   remember(info.leaf_key, info.leaf_not_after);
#ifndef FERRULE_FERROBASE_NOISE_SRC_CERT_CHAIN_H
#define FERRULE_FERROBASE_NOISE_SRC_CERT_CHAIN_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/noise_error.h"

namespace ferrule::ferrobase::noise {

/// The trust anchor of the server's certificates: the Curve25519 public key
/// (Montgomery form) that signs intermediates, and the serial that an
/// intermediate must name as its issuer.
struct TrustAnchor {
  Key32 root_key{};
  std::uint32_t root_serial = 0;

  /// The service's own anchor, built into the client.
  [[nodiscard]] static const TrustAnchor& service() noexcept;
};

/// What a verified chain tells the client: both certified keys and both
/// validity windows (seconds since 1970; 0 when absent).
struct ServerCertInfo {
  Key32 intermediate_key{};
  /// Equal to the server's static key.
  Key32 leaf_key{};
  std::uint64_t intermediate_not_before = 0;
  std::uint64_t intermediate_not_after = 0;
  std::uint64_t leaf_not_before = 0;
  std::uint64_t leaf_not_after = 0;

  /// Whether `now` (seconds since 1970) lies inside both windows
  /// (not before <= now < not after): the condition for resuming.
  [[nodiscard]] bool is_valid_at(std::uint64_t now) const noexcept;

  friend bool operator==(const ServerCertInfo&, const ServerCertInfo&) = default;
};

/// Checks the decrypted certificate chain `chain` of a server hello against
/// the decrypted server static key and `anchor`. ProtobufDecode when a record
/// cannot be decoded, CertVerification with the reason otherwise. Validity
/// windows are returned here and checked by check_cert_windows.
[[nodiscard]] std::expected<ServerCertInfo, HandshakeError> verify_server_cert_chain(
    ByteView chain, ByteView server_static_key, const TrustAnchor& anchor);

/// How far the local clock may be off when certificate windows are checked:
/// one hour either way. That covers ordinary drift and a clock set a time
/// zone or a summer-time step wrong, while an expired certificate (and a
/// server key that leaked with it) stops being accepted an hour after its
/// end.
inline constexpr std::uint64_t kCertClockSkewSeconds = 3'600;

/// Checks that `now` (seconds since 1970, read by the caller from its clock)
/// lies inside the validity windows of both certificates, each widened by
/// `tolerance` seconds on both sides:
/// not_before - tolerance <= now < not_after + tolerance. An absent bound
/// reads as 0, so a certificate without an end never passes. The
/// intermediate is checked first, then the leaf; CertVerification naming the
/// certificate and the bound it failed, e.g. "Leaf cert has expired (not
/// after 19, now 100)".
[[nodiscard]] std::expected<void, HandshakeError> check_cert_windows(
    const ServerCertInfo& info, std::uint64_t now, std::uint64_t tolerance = kCertClockSkewSeconds);

/// Checks `signature` over `details` by the owner of the Curve25519 key
/// `signer_key`. `certificate_name` ("intermediate" or "leaf") only enters
/// the error texts.
[[nodiscard]] std::expected<void, HandshakeError> verify_cert_signature(const Key32& signer_key,
                                                                        ByteView details,
                                                                        std::optional<ByteView> signature,
                                                                        std::string_view certificate_name);

}  // namespace ferrule::ferrobase::noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_CERT_CHAIN_H
