#include "ferrule/ferrobase/noise/src/handshake.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/handshake.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"

namespace ferrule::ferrobase::noise {
namespace {

// [SECTION] Message coding

std::string as_string(ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Bytes as_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes encode(const ferrule::ferroschema::HandshakeMessage& message) {
  Bytes out(message.ByteSizeLong());
  message.SerializeWithCachedSizesToArray(out.data());
  return out;
}

/// The server hello's three fields, each absent or present (maybe empty).
struct ServerHelloParts {
  std::optional<Bytes> ephemeral;
  std::optional<Bytes> static_key;
  std::optional<Bytes> payload;
};

/// The parse shared by all patterns: decode, require a server hello, and an
/// ephemeral key of 32 bytes when one is present.
[[nodiscard]] std::expected<ServerHelloParts, HandshakeError> parse_server_hello(ByteView bytes) {
  ferrule::ferroschema::HandshakeMessage message;
  const auto decode_failure = [](const auto& error) { return HandshakeError::protobuf_decode(error.message()); };
  ORVO_TRY_VOID_MAP(ferrule::ferroschema::decode_checked(bytes, message), decode_failure);
  if (!message.has_server_hello()) return std::unexpected(HandshakeError::incomplete_response());
  const auto& hello = message.server_hello();
  ServerHelloParts parts;
  if (hello.has_ephemeral()) {
    if (hello.ephemeral().size() != 32) {
      return std::unexpected(
          HandshakeError::unexpected_data_length(32, hello.ephemeral().size(), "server ephemeral key"));
    }
    parts.ephemeral = as_bytes(hello.ephemeral());
  }
  if (hello.has_static_()) parts.static_key = as_bytes(hello.static_());
  if (hello.has_payload()) parts.payload = as_bytes(hello.payload());
  return parts;
}

HandshakeError wrap(NoiseError error) {
  return HandshakeError::noise(std::move(error));
}

/// The clock's wall time in whole seconds since 1970 (0 before it).
std::uint64_t unix_seconds(const ferrule::ferrobase::support::Clock& clock) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

/// The chain check and the validity windows at `now`; a failure is reported
/// behind "Error verifying server cert: ".
[[nodiscard]] std::expected<ServerCertInfo, HandshakeError> verify_chain_at(ByteView chain,
                                                                            ByteView server_static_key,
                                                                            const TrustAnchor& anchor,
                                                                            std::uint64_t now) {
  const auto verification_failure = [](const HandshakeError& error) {
    return HandshakeError::cert_verification("Error verifying server cert: " + error.message());
  };
  ORVO_TRY_MAP(cert, verify_server_cert_chain(chain, server_static_key, anchor), verification_failure);
  ORVO_TRY_VOID_MAP(check_cert_windows(cert, now), verification_failure);
  return cert;
}

/// The full pattern's reading of the server hello (`<- e, ee, s, es`) and
/// writing of the client finish (`-> s, se`), shared by XX and XXfallback.
[[nodiscard]] std::expected<std::pair<Bytes, ServerCertInfo>, HandshakeError> read_full_server_hello(
    SymmetricState& state, const NoiseKeyPair& ephemeral, const NoiseKeyPair& static_pair,
    ByteView client_payload, ByteView server_message, const TrustAnchor& anchor, std::uint64_t now) {
  auto parsed = parse_server_hello(server_message);
  if (parsed && (!parsed->ephemeral || !parsed->static_key || !parsed->payload)) {
    parsed = std::unexpected(HandshakeError::incomplete_response());
  }
  if (!parsed) {
    return std::unexpected(
        HandshakeError::cert_verification("Error parsing server hello: " + parsed.error().message()));
  }
  const Bytes& re = *parsed->ephemeral;
  if (re.size() != 32) return std::unexpected(HandshakeError::invalid_key_length());

  state.mix_hash(re);
  ORVO_TRY_VOID(state.mix_key(ephemeral.private_key, re));

  ORVO_TRY_MAP(rs, state.decrypt_and_hash(*parsed->static_key), wrap);
  if (rs.size() != 32) return std::unexpected(HandshakeError::invalid_key_length());
  ORVO_TRY_VOID(state.mix_key(ephemeral.private_key, rs));

  ORVO_TRY_MAP(chain, state.decrypt_and_hash(*parsed->payload), wrap);
  ORVO_TRY(cert, verify_chain_at(chain, rs, anchor, now));

  ORVO_TRY_MAP(encrypted_static, state.encrypt_and_hash(static_pair.public_key), wrap);
  ORVO_TRY_VOID(state.mix_key(static_pair.private_key, re));
  ORVO_TRY_MAP(encrypted_payload, state.encrypt_and_hash(client_payload), wrap);

  ferrule::ferroschema::HandshakeMessage finish;
  auto* part = finish.mutable_client_finish();
  part->set_static_(as_string(encrypted_static));
  part->set_payload(as_string(encrypted_payload));
  return std::pair{encode(finish), cert};
}

[[nodiscard]] std::expected<HandshakeResult, HandshakeError> finish_full(
    const SymmetricState& state, const std::optional<ServerCertInfo>& cert) {
  if (!cert) return std::unexpected(HandshakeError::incomplete_response());
  ORVO_TRY_MAP(keys, state.derive_keys(), wrap);
  return HandshakeResult{*cert, std::move(keys)};
}

}  // namespace

// [SECTION] Full handshake

XxHandshake::XxHandshake(NoiseKeyPair ephemeral, NoiseKeyPair static_pair, Bytes client_payload,
                         SymmetricState state, const TrustAnchor& anchor)
    : ephemeral_(std::move(ephemeral)),
      static_pair_(std::move(static_pair)),
      client_payload_(std::move(client_payload)),
      state_(std::move(state)),
      anchor_(anchor) {}

XxHandshake XxHandshake::create(NoiseKeyPair static_pair, Bytes client_payload, ByteView prologue,
                                const TrustAnchor& anchor) {
  auto ephemeral = generate_keypair();
  auto state = SymmetricState::initialize(kXxProtocolName, prologue);
  state.mix_hash(ephemeral.public_key);
  return XxHandshake(std::move(ephemeral), std::move(static_pair), std::move(client_payload),
                     std::move(state), anchor);
}

Bytes XxHandshake::client_hello() const {
  ferrule::ferroschema::HandshakeMessage message;
  message.mutable_client_hello()->set_ephemeral(as_string(ephemeral_.public_key));
  return encode(message);
}

std::expected<Bytes, HandshakeError> XxHandshake::read_server_hello(ByteView server_message,
                                                                    const ferrule::ferrobase::support::Clock& clock) {
  ORVO_TRY(read, read_full_server_hello(state_, ephemeral_, static_pair_, client_payload_, server_message,
                                        anchor_, unix_seconds(clock)));
  cert_ = read.second;
  return std::move(read.first);
}

std::expected<HandshakeResult, HandshakeError> XxHandshake::finish() && {
  return finish_full(state_, cert_);
}

// [SECTION] Resumed handshake

IkHandshake::IkHandshake(NoiseKeyPair ephemeral, NoiseKeyPair static_pair, const Key32& server_static_key,
                         Bytes client_payload, SymmetricState state)
    : ephemeral_(std::move(ephemeral)),
      static_pair_(std::move(static_pair)),
      server_static_key_(server_static_key),
      client_payload_(std::move(client_payload)),
      state_(std::move(state)) {}

IkHandshake IkHandshake::create(NoiseKeyPair static_pair, const Key32& server_static_key,
                                Bytes client_payload, ByteView prologue) {
  auto ephemeral = generate_keypair();
  auto state = SymmetricState::initialize(kIkProtocolName, prologue);
  return IkHandshake(std::move(ephemeral), std::move(static_pair), server_static_key,
                     std::move(client_payload), std::move(state));
}

std::expected<Bytes, HandshakeError> IkHandshake::client_hello() {
  // Pre-message `<- s`, then `-> e, es, s, ss` with the payload.
  state_.mix_hash(server_static_key_);
  state_.mix_hash(ephemeral_.public_key);
  ORVO_TRY_VOID(state_.mix_key(ephemeral_.private_key, server_static_key_));
  ORVO_TRY_MAP(encrypted_static, state_.encrypt_and_hash(static_pair_.public_key), wrap);
  ORVO_TRY_VOID(state_.mix_key(static_pair_.private_key, server_static_key_));
  ORVO_TRY_MAP(encrypted_payload, state_.encrypt_and_hash(client_payload_), wrap);

  ferrule::ferroschema::HandshakeMessage message;
  auto* hello = message.mutable_client_hello();
  hello->set_ephemeral(as_string(ephemeral_.public_key));
  hello->set_static_(as_string(encrypted_static));
  hello->set_payload(as_string(encrypted_payload));
  return encode(message);
}

std::expected<IkOutcome, HandshakeError> IkHandshake::read_server_hello(ByteView server_message) && {
  ORVO_TRY(parsed, parse_server_hello(server_message));
  if (parsed.static_key) {
    // The server does not know (or no longer uses) the remembered key and
    // answered with a full hello: the fallback takes over from here.
    return IkFallback{FallbackSeed{std::move(client_payload_),
                                   Bytes(server_message.begin(), server_message.end()), std::move(ephemeral_),
                                   std::move(static_pair_)}};
  }
  if (!parsed.ephemeral || !parsed.payload) return std::unexpected(HandshakeError::incomplete_response());

  // `<- e, ee, se`; a payload that decrypts authenticates the server.
  const Bytes& re = *parsed.ephemeral;
  state_.mix_hash(re);
  ORVO_TRY_VOID(state_.mix_key(ephemeral_.private_key, re));
  ORVO_TRY_VOID(state_.mix_key(static_pair_.private_key, re));
  ORVO_TRY_VOID_MAP(state_.decrypt_and_hash(*parsed.payload), wrap);
  ORVO_TRY_MAP(keys, state_.derive_keys(), wrap);
  return IkComplete{std::move(keys)};
}

// [SECTION] Fallback handshake

XxFallbackHandshake::XxFallbackHandshake(FallbackSeed seed, SymmetricState state, const TrustAnchor& anchor)
    : seed_(std::move(seed)), state_(std::move(state)), anchor_(anchor) {}

XxFallbackHandshake XxFallbackHandshake::create(FallbackSeed seed, ByteView prologue,
                                                const TrustAnchor& anchor) {
  auto state = SymmetricState::initialize(kXxFallbackProtocolName, prologue);
  state.mix_hash(seed.ephemeral.public_key);  // the pre-message `-> e`
  return XxFallbackHandshake(std::move(seed), std::move(state), anchor);
}

std::expected<Bytes, HandshakeError> XxFallbackHandshake::read_server_hello(
    const ferrule::ferrobase::support::Clock& clock) {
  ORVO_TRY(read, read_full_server_hello(state_, seed_.ephemeral, seed_.static_pair, seed_.client_payload,
                                        seed_.server_message, anchor_, unix_seconds(clock)));
  cert_ = read.second;
  return std::move(read.first);
}

std::expected<HandshakeResult, HandshakeError> XxFallbackHandshake::finish() && {
  return finish_full(state_, cert_);
}

}  // namespace ferrule::ferrobase::noise
