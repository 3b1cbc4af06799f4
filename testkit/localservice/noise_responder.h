// noise_responder.h - the server's side of the Noise handshakes.
//
// Written on OpenSSL and libsodium from the Noise framework's rules, apart
// from the client's handshake code, so a mistake on one side is not
// mirrored by the other. The client always initiates:
//
//   client hello with only an ephemeral key    -> full pattern (XX)
//   client hello encrypted to our static key   -> resumed pattern (IK)
//   client hello encrypted to another key      -> fallback pattern (XXfallback)
//
//   NoiseResponder responder(server_static, cert_chain_payload);
//   ORVO_TRY(server_hello, responder.read_client_hello(first_frame));
//   send(server_hello);
//   if (!responder.is_complete()) ORVO_TRY_VOID(responder.read_client_finish(second_frame));
//   const auto keys = responder.transport_keys();
#ifndef TESTKIT_LOCALSERVICE_NOISE_RESPONDER_H
#define TESTKIT_LOCALSERVICE_NOISE_RESPONDER_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// The prologue both sides mix in: "ZU" 06 03.
inline constexpr std::array<std::uint8_t, 4> kNoisePrologue = {0x5A, 0x55, 0x06, 0x03};

enum class HandshakePattern : std::uint8_t { Xx, Ik, XxFallback };

/// "XX", "IK" or "XXfallback".
[[nodiscard]] std::string_view to_string(HandshakePattern pattern);

/// Why the service refused a handshake message; `reason` is its text.
struct HandshakeRefusal {
  std::string reason;
  [[nodiscard]] std::string message() const { return reason; }
};

/// The two transport keys of a finished handshake, seen from the server.
struct ServerTransportKeys {
  /// Opens what the client sends (the split's first output).
  Key32 from_client{};
  /// Seals what the server sends (the split's second output).
  Key32 to_client{};
};

/// The Noise symmetric state (h, ck, k, n) of one handshake.
class NoiseSymmetric {
 public:
  NoiseSymmetric(std::string_view protocol_name, ByteView prologue);
  void mix_hash(ByteView data);
  /// Mixes the X25519 agreement of `private_key` and `public_key` (32 bytes).
  [[nodiscard]] std::expected<void, HandshakeRefusal> mix_key(const Key32& private_key, ByteView public_key);
  [[nodiscard]] Bytes encrypt_and_hash(ByteView plaintext);
  [[nodiscard]] std::optional<Bytes> decrypt_and_hash(ByteView ciphertext);
  /// HKDF(ck, empty): (initiator's sending key, responder's sending key).
  [[nodiscard]] ServerTransportKeys split() const;

 private:
  Key32 h_{};
  Key32 ck_{};
  Key32 k_{};
  std::uint64_t n_ = 0;
};

/// One handshake, server side. Used once, by the task of one connection.
class NoiseResponder {
 public:
  /// `cert_chain` is the cleartext of the full server hello's payload. The
  /// ephemeral key is fresh for every handshake, seed or not.
  NoiseResponder(DhKeyPair server_static, Bytes cert_chain);

  /// Reads the client hello message and returns the server hello message.
  [[nodiscard]] std::expected<Bytes, HandshakeRefusal> read_client_hello(ByteView message);
  /// Reads the client finish message (full and fallback patterns).
  [[nodiscard]] std::expected<void, HandshakeRefusal> read_client_finish(ByteView message);

  /// Whether the transport keys are ready (after IK's hello, or a finish).
  [[nodiscard]] bool is_complete() const noexcept { return complete_; }
  [[nodiscard]] HandshakePattern pattern() const noexcept { return pattern_; }
  /// The client's static key and login payload, once complete.
  [[nodiscard]] const Key32& client_static() const noexcept { return client_static_; }
  [[nodiscard]] const Bytes& client_payload() const noexcept { return client_payload_; }
  /// The split; only meaningful once complete.
  [[nodiscard]] ServerTransportKeys transport_keys() const;

 private:
  [[nodiscard]] std::expected<Bytes, HandshakeRefusal> full_server_hello(const Key32& client_ephemeral,
                                                                         HandshakePattern pattern);

  DhKeyPair static_;
  DhKeyPair ephemeral_;
  Bytes cert_chain_;
  std::optional<NoiseSymmetric> state_;
  HandshakePattern pattern_ = HandshakePattern::Xx;
  bool complete_ = false;
  Key32 client_static_{};
  Bytes client_payload_;
};

/// Seals one transport frame under the nonce of `counter` (no associated data).
[[nodiscard]] Bytes seal_frame(const Key32& key, std::uint64_t counter, ByteView plaintext);
/// Opens one transport frame; none when it is shorter than the tag or the
/// tag does not match.
[[nodiscard]] std::optional<Bytes> open_frame(const Key32& key, std::uint64_t counter, ByteView ciphertext);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_NOISE_RESPONDER_H
