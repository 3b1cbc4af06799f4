// test_responder.h - the server's side of the Noise handshakes, for tests.
//
// Written directly on OpenSSL and libsodium from the Noise framework's rules
// (hash and key chaining, nonces, split), independently of the client's
// symmetric state, so the two sides check each other. Also a small
// certificate authority that issues the server's certificate chain.
#ifndef FERRULE_FERROBASE_NOISE_TESTS_TEST_RESPONDER_H
#define FERRULE_FERROBASE_NOISE_TESTS_TEST_RESPONDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"

namespace ferrule::ferrobase::noise::testing {

/// The prologue both sides mix in: "ZU" 06 03.
inline constexpr std::array<std::uint8_t, 4> kTestPrologue = {0x5A, 0x55, 0x06, 0x03};

/// An X25519 pair of the responder.
struct DhPair {
  Key32 public_key{};
  Key32 private_key{};
  [[nodiscard]] static DhPair generate();
};

/// An Ed25519 signing key whose Curve25519 (Montgomery) form is the
/// certified key; signatures carry the Edwards sign bit in their last byte,
/// as XEdDSA verification expects.
struct SigningKey {
  std::array<std::uint8_t, 32> edwards_public{};
  std::array<std::uint8_t, 64> secret{};
  Key32 montgomery_public{};

  [[nodiscard]] static SigningKey generate();
  [[nodiscard]] Bytes sign(ByteView message) const;
};

/// Fields of one certificate's details; absent fields are not written.
struct CertFields {
  std::optional<std::uint32_t> serial;
  std::optional<std::uint32_t> issuer_serial;
  std::optional<Bytes> key;
  std::optional<std::uint64_t> not_before;
  std::optional<std::uint64_t> not_after;
};

/// The encoded NoiseCertDetails of `fields`.
[[nodiscard]] Bytes encode_details(const CertFields& fields);

/// Validity windows of an issued chain (seconds since 1970).
struct ChainWindows {
  std::uint64_t intermediate_not_before = 1'000;
  std::uint64_t intermediate_not_after = 4'000'000'000;
  std::uint64_t leaf_not_before = 2'000;
  std::uint64_t leaf_not_after = 3'000'000'000;
};

/// A root and an intermediate that issue leaf certificates.
struct TestAuthority {
  SigningKey root;
  SigningKey intermediate;
  std::uint32_t root_serial = 0;
  std::uint32_t intermediate_serial = 42;

  [[nodiscard]] static TestAuthority generate();
  [[nodiscard]] TrustAnchor anchor() const;
  /// A correctly signed chain for the server static key `leaf_key`, valid
  /// within `windows` (by default from 1970 to 2065).
  [[nodiscard]] Bytes chain_for(const Key32& leaf_key, const ChainWindows& windows = {}) const;
};

/// The Noise symmetric state, kept apart from the client's implementation.
class ResponderState {
 public:
  ResponderState(std::string_view protocol_name, ByteView prologue);
  void mix_hash(ByteView data);
  void mix_key(const Key32& private_key, ByteView public_key);
  [[nodiscard]] Bytes encrypt_and_hash(ByteView plaintext);
  /// Empty when authentication fails.
  [[nodiscard]] std::optional<Bytes> decrypt_and_hash(ByteView ciphertext);
  /// The split: (initiator-to-responder key, responder-to-initiator key).
  [[nodiscard]] std::pair<Key32, Key32> split() const;
  [[nodiscard]] const Key32& hash() const { return h_; }

 private:
  Key32 h_{};
  Key32 ck_{};
  Key32 k_{};
  std::uint64_t n_ = 0;
};

/// Keys a responder derives: what the client sends is opened with
/// `from_client`, what the server sends is sealed with `to_client`.
struct ResponderKeys {
  Key32 from_client{};
  Key32 to_client{};
};

/// What the server hello should carry instead of the real values.
struct ServerHelloOverrides {
  /// Plaintext sent in place of the server static key.
  std::optional<Bytes> static_plaintext;
  /// Plaintext sent in place of the certificate chain.
  std::optional<Bytes> payload_plaintext;
};

/// The full (XX) and fallback (XXfallback) server side.
class XxResponder {
 public:
  /// `fallback`: answer a resumed attempt's client hello with XXfallback.
  XxResponder(DhPair server_static, Bytes cert_chain, bool fallback = false);

  /// Reads the client hello message and returns the server hello message.
  [[nodiscard]] std::optional<Bytes> respond(ByteView client_hello_message,
                                             const ServerHelloOverrides& overrides = {});
  /// Reads the client finish message: the client's static key and payload.
  [[nodiscard]] std::optional<std::pair<Key32, Bytes>> read_client_finish(ByteView client_finish_message);
  [[nodiscard]] ResponderKeys split() const;

 private:
  DhPair static_;
  DhPair ephemeral_;
  Bytes cert_chain_;
  bool fallback_;
  Key32 client_ephemeral_{};
  std::optional<ResponderState> state_;
};

/// The resumed (IK) server side.
class IkResponder {
 public:
  explicit IkResponder(DhPair server_static);

  /// Reads the client hello; on success returns the server hello carrying
  /// `response_payload` (encrypted).
  [[nodiscard]] std::optional<Bytes> respond(ByteView client_hello_message, ByteView response_payload);
  [[nodiscard]] const Key32& client_static() const { return client_static_; }
  [[nodiscard]] const Bytes& client_payload() const { return client_payload_; }
  [[nodiscard]] ResponderKeys split() const;

 private:
  DhPair static_;
  Key32 client_static_{};
  Bytes client_payload_;
  std::optional<ResponderState> state_;
};

/// Seals/opens one transport frame under the nonce of `counter` (no
/// associated data) with a raw key, independently of the client's ciphers.
[[nodiscard]] Bytes raw_seal(const Key32& key, std::uint32_t counter, ByteView plaintext);
[[nodiscard]] std::optional<Bytes> raw_open(const Key32& key, std::uint32_t counter, ByteView ciphertext);

}  // namespace ferrule::ferrobase::noise::testing

#endif  // FERRULE_FERROBASE_NOISE_TESTS_TEST_RESPONDER_H
