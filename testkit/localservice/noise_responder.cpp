#include "testkit/localservice/noise_responder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <openssl/evp.h>
#include <sodium.h>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/handshake.pb.h"
#include "testkit/localservice/digests.h"

namespace testkit::localservice {
namespace {

constexpr std::size_t kTag = 16;
constexpr std::string_view kXxName = "Noise_XX_25519_AESGCM_SHA256";
constexpr std::string_view kIkName = "Noise_IK_25519_AESGCM_SHA256";
constexpr std::string_view kFallbackName = "Noise_XXfallback_25519_AESGCM_SHA256";

ByteView view_of(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
std::string string_of(ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Key32 sha256_of(ByteView a, ByteView b) {
  Key32 out{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) {
    out.fill(0);
  }
  return out;
}

/// The Noise HKDF with two outputs.
std::pair<Key32, Key32> hkdf2(const Key32& chaining_key, ByteView input) {
  const auto temp = hmac_sha256(chaining_key, input);
  const std::uint8_t one = 0x01;
  const auto first = hmac_sha256(temp, ByteView(&one, 1));
  Bytes second_input(first.begin(), first.end());
  second_input.push_back(0x02);
  return {first, hmac_sha256(temp, second_input)};
}

/// The Noise nonce: 32 zero bits, then the counter as 64 bits big-endian.
std::array<std::uint8_t, 12> nonce_of(std::uint64_t counter) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Bytes gcm_seal(const Key32& key, std::uint64_t counter, ByteView ad, ByteView plaintext) {
  const auto nonce = nonce_of(counter);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(plaintext.size() + kTag);
  int length = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
  if (ok && !ad.empty()) ok = EVP_EncryptUpdate(ctx.get(), nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1;
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) == 1;
  }
  std::array<std::uint8_t, 16> tail{};
  if (ok) ok = EVP_EncryptFinal_ex(ctx.get(), tail.data(), &length) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + plaintext.size()) == 1;
  // Sealing with a valid key cannot fail; if OpenSSL does, the client sees
  // a frame that does not open, which its tests report.
  if (!ok) std::fill(out.begin(), out.end(), 0);
  return out;
}

std::optional<Bytes> gcm_open(const Key32& key, std::uint64_t counter, ByteView ad, ByteView ciphertext) {
  if (ciphertext.size() < kTag) return std::nullopt;
  const auto nonce = nonce_of(counter);
  const std::size_t body = ciphertext.size() - kTag;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(body);
  std::array<std::uint8_t, kTag> tag{};
  std::copy_n(ciphertext.begin() + static_cast<std::ptrdiff_t>(body), kTag, tag.begin());
  int length = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
  if (ok && !ad.empty()) ok = EVP_DecryptUpdate(ctx.get(), nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1;
  if (ok && body > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(), static_cast<int>(body)) == 1;
  }
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1;
  std::array<std::uint8_t, 16> tail{};
  if (ok) ok = EVP_DecryptFinal_ex(ctx.get(), tail.data(), &length) == 1;
  if (!ok) return std::nullopt;
  return out;
}

std::unexpected<HandshakeRefusal> refuse_handshake(std::string reason) {
  return std::unexpected(HandshakeRefusal{std::move(reason)});
}

Bytes serialize(const ferrule::ferroschema::HandshakeMessage& message) {
  const auto text = message.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

}  // namespace

std::string_view to_string(HandshakePattern pattern) {
  switch (pattern) {
    case HandshakePattern::Xx:
      return "XX";
    case HandshakePattern::Ik:
      return "IK";
    case HandshakePattern::XxFallback:
      return "XXfallback";
  }
  return "unknown";
}

// [SECTION] Symmetric state

NoiseSymmetric::NoiseSymmetric(std::string_view protocol_name, ByteView prologue) {
  if (protocol_name.size() <= h_.size()) {
    std::copy(protocol_name.begin(), protocol_name.end(), h_.begin());
  } else {
    h_ = sha256_of(view_of(protocol_name), {});
  }
  ck_ = h_;
  mix_hash(prologue);
}

void NoiseSymmetric::mix_hash(ByteView data) {
  h_ = sha256_of(h_, data);
}

std::expected<void, HandshakeRefusal> NoiseSymmetric::mix_key(const Key32& private_key, ByteView public_key) {
  if (public_key.size() != 32) return refuse_handshake("public key of " + std::to_string(public_key.size()) + " bytes");
  Key32 shared{};
  if (crypto_scalarmult_curve25519(shared.data(), private_key.data(), public_key.data()) != 0) {
    return refuse_handshake("public key of low order");
  }
  std::tie(ck_, k_) = hkdf2(ck_, shared);
  n_ = 0;
  return {};
}

Bytes NoiseSymmetric::encrypt_and_hash(ByteView plaintext) {
  auto sealed = gcm_seal(k_, n_++, h_, plaintext);
  mix_hash(sealed);
  return sealed;
}

std::optional<Bytes> NoiseSymmetric::decrypt_and_hash(ByteView ciphertext) {
  auto opened = gcm_open(k_, n_, h_, ciphertext);
  if (!opened) return std::nullopt;
  ++n_;
  mix_hash(ciphertext);
  return opened;
}

ServerTransportKeys NoiseSymmetric::split() const {
  const auto [first, second] = hkdf2(ck_, {});
  return ServerTransportKeys{first, second};
}

// [SECTION] Responder

NoiseResponder::NoiseResponder(DhKeyPair server_static, Bytes cert_chain)
    : static_(server_static), ephemeral_(KeySource::random().dh_pair("ephemeral")), cert_chain_(std::move(cert_chain)) {}

std::expected<Bytes, HandshakeRefusal> NoiseResponder::read_client_hello(ByteView message) {
  ferrule::ferroschema::HandshakeMessage hello;
  if (!hello.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
    return refuse_handshake("client hello is not a handshake message");
  }
  if (!hello.has_client_hello()) return refuse_handshake("handshake message carries no client hello");
  const auto& client = hello.client_hello();
  if (client.ephemeral().size() != 32) {
    return refuse_handshake("client ephemeral key of " + std::to_string(client.ephemeral().size()) + " bytes");
  }
  Key32 re{};
  std::copy_n(client.ephemeral().begin(), 32, re.begin());
  if (!client.has_static_() && !client.has_payload()) return full_server_hello(re, HandshakePattern::Xx);

  // A resumed attempt: encrypted to the static key the client remembers.
  NoiseSymmetric state(kIkName, kNoisePrologue);
  state.mix_hash(static_.public_key);  // pre-message: the server's static key
  state.mix_hash(re);
  ORVO_TRY_VOID(state.mix_key(static_.private_key, re));
  const auto client_static = state.decrypt_and_hash(view_of(client.static_()));
  // The client remembers another key (ours changed): continue with the fallback.
  if (!client_static) return full_server_hello(re, HandshakePattern::XxFallback);
  if (client_static->size() != 32) return refuse_handshake("client static key is not 32 bytes");
  std::copy_n(client_static->begin(), 32, client_static_.begin());
  ORVO_TRY_VOID(state.mix_key(static_.private_key, client_static_));
  auto payload = state.decrypt_and_hash(view_of(client.payload()));
  if (!payload) return refuse_handshake("resumed client hello's payload does not decrypt");
  client_payload_ = std::move(*payload);

  state.mix_hash(ephemeral_.public_key);
  ORVO_TRY_VOID(state.mix_key(ephemeral_.private_key, re));
  ORVO_TRY_VOID(state.mix_key(ephemeral_.private_key, client_static_));
  const auto sealed_payload = state.encrypt_and_hash({});
  ferrule::ferroschema::HandshakeMessage answer;
  answer.mutable_server_hello()->set_ephemeral(string_of(ephemeral_.public_key));
  answer.mutable_server_hello()->set_payload(string_of(sealed_payload));
  state_.emplace(state);
  pattern_ = HandshakePattern::Ik;
  complete_ = true;
  return serialize(answer);
}

std::expected<Bytes, HandshakeRefusal> NoiseResponder::full_server_hello(const Key32& client_ephemeral,
                                                                         HandshakePattern pattern) {
  NoiseSymmetric state(pattern == HandshakePattern::Xx ? kXxName : kFallbackName, kNoisePrologue);
  // XX reads `-> e`; XXfallback has the same key as its pre-message.
  state.mix_hash(client_ephemeral);
  state.mix_hash(ephemeral_.public_key);
  ORVO_TRY_VOID(state.mix_key(ephemeral_.private_key, client_ephemeral));
  const auto sealed_static = state.encrypt_and_hash(static_.public_key);
  ORVO_TRY_VOID(state.mix_key(static_.private_key, client_ephemeral));
  const auto sealed_chain = state.encrypt_and_hash(cert_chain_);

  ferrule::ferroschema::HandshakeMessage answer;
  auto* server = answer.mutable_server_hello();
  server->set_ephemeral(string_of(ephemeral_.public_key));
  server->set_static_(string_of(sealed_static));
  server->set_payload(string_of(sealed_chain));
  state_.emplace(state);
  pattern_ = pattern;
  return serialize(answer);
}

std::expected<void, HandshakeRefusal> NoiseResponder::read_client_finish(ByteView message) {
  if (!state_ || complete_) return refuse_handshake("no client finish is expected now");
  ferrule::ferroschema::HandshakeMessage finish;
  if (!finish.ParseFromArray(message.data(), static_cast<int>(message.size())) || !finish.has_client_finish()) {
    return refuse_handshake("second handshake message carries no client finish");
  }
  const auto client_static = state_->decrypt_and_hash(view_of(finish.client_finish().static_()));
  if (!client_static) return refuse_handshake("client finish's static key does not decrypt");
  if (client_static->size() != 32) return refuse_handshake("client static key is not 32 bytes");
  std::copy_n(client_static->begin(), 32, client_static_.begin());
  ORVO_TRY_VOID(state_->mix_key(ephemeral_.private_key, client_static_));
  auto payload = state_->decrypt_and_hash(view_of(finish.client_finish().payload()));
  if (!payload) return refuse_handshake("client finish's payload does not decrypt");
  client_payload_ = std::move(*payload);
  complete_ = true;
  return {};
}

ServerTransportKeys NoiseResponder::transport_keys() const {
  if (!state_) return {};
  return state_->split();
}

Bytes seal_frame(const Key32& key, std::uint64_t counter, ByteView plaintext) {
  return gcm_seal(key, counter, {}, plaintext);
}

std::optional<Bytes> open_frame(const Key32& key, std::uint64_t counter, ByteView ciphertext) {
  return gcm_open(key, counter, {}, ciphertext);
}

}  // namespace testkit::localservice
