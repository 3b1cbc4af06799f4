// service_keys.h - the local service's key material: X25519 pairs for the
// Noise handshake and XEdDSA-compatible signing keys for its certificates.
//
//   auto keys = KeySource::from_seed("handshake-tests");   // same keys every run
//   const auto server_static = keys.dh_pair("server-static");
//   const auto root = keys.signing_key("noise-root");
//
// Keys are generated per run (KeySource::random) or derived from a seed the
// test gives; no key is ever written into the repository.
#ifndef TESTKIT_LOCALSERVICE_SERVICE_KEYS_H
#define TESTKIT_LOCALSERVICE_SERVICE_KEYS_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit::localservice {

using Bytes = std::vector<std::uint8_t>;
/// A borrowed byte range (parameters only).
using ByteView = std::span<const std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

/// An X25519 key pair; the private key is clamped.
struct DhKeyPair {
  Key32 public_key{};
  Key32 private_key{};
};

/// An Ed25519 key whose Curve25519 (Montgomery) form is the key that a
/// certificate names. Its signatures verify as XEdDSA signatures of the
/// Montgomery key: the Edwards sign bit travels in the signature's last byte.
struct SigningKeyPair {
  Key32 montgomery_public{};
  Key32 edwards_public{};
  std::array<std::uint8_t, 64> secret{};

  /// The 64-byte signature of `message`.
  [[nodiscard]] Bytes sign(ByteView message) const;
};

/// Where the service's keys come from: the system's random generator, or a
/// seed (every key then follows from the seed and its label).
class KeySource {
 public:
  [[nodiscard]] static KeySource random();
  [[nodiscard]] static KeySource from_seed(std::string_view seed);

  /// An X25519 pair; with a seed, the same `label` gives the same pair.
  [[nodiscard]] DhKeyPair dh_pair(std::string_view label) const;
  /// A signing key; with a seed, the same `label` gives the same key.
  [[nodiscard]] SigningKeyPair signing_key(std::string_view label) const;
  /// 32 bytes of key material (media keys, secrets).
  [[nodiscard]] Key32 secret(std::string_view label) const;

 private:
  explicit KeySource(std::optional<std::string> seed) : seed_(std::move(seed)) {}

  std::optional<std::string> seed_;
};

/// The pair of an X25519 private key (clamped here).
[[nodiscard]] DhKeyPair dh_pair_from_private(const Key32& private_key);

/// Lower-case hexadecimal of `bytes`.
[[nodiscard]] std::string to_hex(ByteView bytes);

/// The bytes as they are, in a string.
[[nodiscard]] std::string as_string(ByteView bytes);

/// `parts` one after another.
[[nodiscard]] Bytes concat(std::initializer_list<ByteView> parts);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_SERVICE_KEYS_H
