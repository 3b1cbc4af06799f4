// handshake.h - the client's side of the Noise handshakes.
//
// Three patterns, the client always the initiator:
//   full      Noise_XX_25519_AESGCM_SHA256          no usable remembered server key
//   resumed   Noise_IK_25519_AESGCM_SHA256          the server's static key is remembered
//   fallback  Noise_XXfallback_25519_AESGCM_SHA256  the server answers a resumed attempt
//                                                   with a full server hello
//
// Order of calls (the connection's handshake runner sends and reads frames):
//
//   auto xx = XxHandshake::create(static_pair, payload, kPrologue, anchor);
//   send(xx.client_hello());
//   ORVO_TRY(finish_message, xx.read_server_hello(server_frame, clock));
//   send(finish_message);
//   ORVO_TRY(result, std::move(xx).finish());
//
//   auto ik = IkHandshake::create(static_pair, server_key, payload, kPrologue);
//   send(ik.client_hello().value());
//   ORVO_TRY(outcome, std::move(ik).read_server_hello(server_frame));
//   if (auto* seed = std::get_if<IkFallback>(&outcome)) {
//     auto fb = XxFallbackHandshake::create(std::move(seed->seed), kPrologue, anchor);
//     ORVO_TRY(finish_message, fb.read_server_hello(clock));   // no second frame is read
//     ...
//   }
//
// Every state serves one connection attempt and is owned by the runner's
// task; a failed read leaves it unusable. The full and fallback patterns
// refuse a certificate chain outside its validity windows, judged by the
// wall time of the clock they are given (see check_cert_windows).
#ifndef FERRULE_FERROBASE_NOISE_SRC_HANDSHAKE_H
#define FERRULE_FERROBASE_NOISE_SRC_HANDSHAKE_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/noise_error.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::noise {

/// The prologue of every handshake: "ZU" 0x06 0x03, the last bytes of the
/// connection intro.
inline constexpr std::array<std::uint8_t, 4> kPrologue = {0x5A, 0x55, 0x06, 0x03};

inline constexpr std::string_view kXxProtocolName = "Noise_XX_25519_AESGCM_SHA256";
inline constexpr std::string_view kIkProtocolName = "Noise_IK_25519_AESGCM_SHA256";
inline constexpr std::string_view kXxFallbackProtocolName = "Noise_XXfallback_25519_AESGCM_SHA256";

/// What a full or fallback handshake yields.
struct HandshakeResult {
  ServerCertInfo cert;
  TransportKeys keys;
};

/// What a resumed attempt hands to the fallback pattern.
struct FallbackSeed {
  Bytes client_payload;
  /// The server's handshake message exactly as received.
  Bytes server_message;
  NoiseKeyPair ephemeral;
  NoiseKeyPair static_pair;
};

/// The resumed handshake completed.
struct IkComplete {
  TransportKeys keys;
};
/// The server answered with a full server hello: continue with the fallback.
struct IkFallback {
  FallbackSeed seed;
};
using IkOutcome = std::variant<IkComplete, IkFallback>;

/// The full handshake.
class XxHandshake {
 public:
  /// Generates the ephemeral pair and starts the symmetric state.
  [[nodiscard]] static XxHandshake create(NoiseKeyPair static_pair, Bytes client_payload, ByteView prologue,
                                          const TrustAnchor& anchor);

  /// The handshake message carrying the client hello (ephemeral key only).
  [[nodiscard]] Bytes client_hello() const;

  /// Processes the server's frame payload and returns the client finish
  /// message. The certificate chain must be valid at `clock`'s wall time
  /// (within kCertClockSkewSeconds). On failure the state is unusable.
  [[nodiscard]] std::expected<Bytes, HandshakeError> read_server_hello(ByteView server_message,
                                                                       const ferrule::ferrobase::support::Clock& clock);

  /// The verified certificate record and the transport keys;
  /// IncompleteResponse before a successful read.
  [[nodiscard]] std::expected<HandshakeResult, HandshakeError> finish() &&;

  [[nodiscard]] const NoiseKeyPair& ephemeral() const noexcept { return ephemeral_; }
  [[nodiscard]] const SymmetricState& symmetric_state() const noexcept { return state_; }

 private:
  XxHandshake(NoiseKeyPair ephemeral, NoiseKeyPair static_pair, Bytes client_payload, SymmetricState state,
              const TrustAnchor& anchor);

  NoiseKeyPair ephemeral_;
  NoiseKeyPair static_pair_;
  Bytes client_payload_;
  SymmetricState state_;
  TrustAnchor anchor_;
  std::optional<ServerCertInfo> cert_;
};

/// The resumed handshake.
class IkHandshake {
 public:
  /// Generates the ephemeral pair and starts the symmetric state with the
  /// remembered server static key.
  [[nodiscard]] static IkHandshake create(NoiseKeyPair static_pair, const Key32& server_static_key,
                                          Bytes client_payload, ByteView prologue);

  /// The handshake message carrying the client hello (ephemeral key,
  /// encrypted static key and encrypted payload).
  [[nodiscard]] std::expected<Bytes, HandshakeError> client_hello();

  /// Processes the server's frame payload: complete, or a seed for the
  /// fallback when the server sent its static key.
  [[nodiscard]] std::expected<IkOutcome, HandshakeError> read_server_hello(ByteView server_message) &&;

  [[nodiscard]] const NoiseKeyPair& ephemeral() const noexcept { return ephemeral_; }
  [[nodiscard]] const SymmetricState& symmetric_state() const noexcept { return state_; }

 private:
  IkHandshake(NoiseKeyPair ephemeral, NoiseKeyPair static_pair, const Key32& server_static_key,
              Bytes client_payload, SymmetricState state);

  NoiseKeyPair ephemeral_;
  NoiseKeyPair static_pair_;
  Key32 server_static_key_;
  Bytes client_payload_;
  SymmetricState state_;
};

/// The fallback handshake after a resumed attempt the server refused.
class XxFallbackHandshake {
 public:
  /// Starts the symmetric state with the seed's ephemeral key as pre-message.
  [[nodiscard]] static XxFallbackHandshake create(FallbackSeed seed, ByteView prologue,
                                                  const TrustAnchor& anchor);

  /// Processes the kept server message and returns the client finish
  /// message; the chain is judged as in XxHandshake::read_server_hello.
  [[nodiscard]] std::expected<Bytes, HandshakeError> read_server_hello(const ferrule::ferrobase::support::Clock& clock);

  /// As XxHandshake::finish.
  [[nodiscard]] std::expected<HandshakeResult, HandshakeError> finish() &&;

  [[nodiscard]] const SymmetricState& symmetric_state() const noexcept { return state_; }

 private:
  XxFallbackHandshake(FallbackSeed seed, SymmetricState state, const TrustAnchor& anchor);

  FallbackSeed seed_;
  SymmetricState state_;
  TrustAnchor anchor_;
  std::optional<ServerCertInfo> cert_;
};

}  // namespace ferrule::ferrobase::noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_HANDSHAKE_H
