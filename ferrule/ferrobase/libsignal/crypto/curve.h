// curve.h - Curve25519 key objects and XEdDSA signatures.
//
// Identity and signing keys are Montgomery-form keys; their signatures are
// XEdDSA signatures (Ed25519-style, made with the Montgomery private key).
// Bit 7 of signature byte 63 carries the sign of the signer's Edwards key.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_CURVE_H
#define FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_CURVE_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::ferrobase::libsignal::crypto {

using core::ByteView;
using Signature = std::array<std::uint8_t, 64>;
/// A message given as byte pieces, hashed in order as if concatenated.
using MessagePieces = std::span<const ByteView>;

/// The Edwards form of a Montgomery key for one sign: the compression of A
/// (y = (u - 1) / (u + 1), with the sign in bit 255).
struct EdwardsForm {
  std::array<std::uint8_t, 32> compressed{};
};

/// A Curve25519 public key (Montgomery u-coordinate). Its Edwards forms are
/// computed once, on first use (one field inversion serves both signs), and
/// kept with the object: keep the object to verify many signatures of one
/// key. Thread-safe.
class CurvePublicKey {
 public:
  explicit CurvePublicKey(const std::array<std::uint8_t, 32>& u) : u_(u) {}
  CurvePublicKey(const CurvePublicKey& o) : u_(o.u_) {}
  CurvePublicKey& operator=(const CurvePublicKey&) = delete;

  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const noexcept { return u_; }
  /// The Edwards form for `sign` (0 or 1), or none when the key has none:
  /// u (all 256 bits) not below 2^255 - 19, or u = -1. A form whose y is
  /// on no Edwards point is refused by verification.
  [[nodiscard]] const std::optional<EdwardsForm>& edwards(unsigned sign) const;
  /// Verifies an XEdDSA signature over the message pieces; never fails.
  [[nodiscard]] bool verify(MessagePieces message, const Signature& signature) const;

  /// Constant-time equality of the 32 key bytes.
  friend bool operator==(const CurvePublicKey& a, const CurvePublicKey& b) noexcept;

 private:
  std::array<std::uint8_t, 32> u_;
  mutable std::once_flag once_;
  mutable std::optional<EdwardsForm> forms_[2];
};

/// A Curve25519 private key (clamped) with its Edwards public key, computed
/// once on first use for signing.
class CurvePrivateKey {
 public:
  /// Clamps the given bytes.
  explicit CurvePrivateKey(const std::array<std::uint8_t, 32>& bytes);
  CurvePrivateKey(const CurvePrivateKey& o) : key_(o.key_) {}
  CurvePrivateKey& operator=(const CurvePrivateKey&) = delete;

  [[nodiscard]] const core::Key32& scalar() const noexcept { return key_; }
  /// Compressed Edwards public key A = a·B.
  [[nodiscard]] const std::array<std::uint8_t, 32>& edwards_public() const;
  /// The X25519 public key of this private key.
  [[nodiscard]] std::array<std::uint8_t, 32> public_key() const;

 private:
  core::Key32 key_;
  mutable std::once_flag once_;
  mutable std::array<std::uint8_t, 32> edwards_{};
};

/// Makes an XEdDSA signature in constant time; never fails.
[[nodiscard]] Signature xeddsa_sign(const CurvePrivateKey& key, MessagePieces message, core::RandomSource& random);
/// Verifies with an already chosen Edwards form (compression of A), in
/// variable time (every input is public). False for s >= 2^253, s not
/// below the group order, an R or A of small order, or any mismatch.
[[nodiscard]] bool xeddsa_verify(const EdwardsForm& form, MessagePieces message, const Signature& signature);

/// Convenience for one-piece messages.
[[nodiscard]] inline bool verify_signature(const CurvePublicKey& key, ByteView message, const Signature& sig) {
  const ByteView pieces[] = {message};
  return key.verify(pieces, sig);
}

/// 32 random bytes, clamped: an X25519 private key.
[[nodiscard]] core::Key32 generate_private_key(core::RandomSource& random);

}  // namespace ferrule::ferrobase::libsignal::crypto

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_CURVE_H
