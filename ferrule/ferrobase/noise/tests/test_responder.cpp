#include "ferrule/ferrobase/noise/tests/test_responder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include "ferrule/ferroschema/proto/handshake.pb.h"

namespace ferrule::ferrobase::noise::testing {
namespace {

Key32 hmac(ByteView key, ByteView data) {
  Key32 out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

Key32 digest(ByteView a, ByteView b) {
  Bytes joined(a.begin(), a.end());
  joined.insert(joined.end(), b.begin(), b.end());
  Key32 out{};
  unsigned int length = 0;
  EVP_Digest(joined.data(), joined.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::pair<Key32, Key32> hkdf2(const Key32& ck, ByteView input) {
  const auto temp = hmac(ck, input);
  const std::uint8_t one[] = {1};
  const auto out1 = hmac(temp, one);
  Bytes second(out1.begin(), out1.end());
  second.push_back(2);
  return {out1, hmac(temp, second)};
}

std::array<std::uint8_t, 12> nonce_of(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return nonce;
}

Bytes gcm(bool encrypt, const Key32& key, std::uint64_t n, ByteView ad, ByteView input, bool* ok) {
  const auto nonce = nonce_of(n);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0);
  int length = 0;
  if (!ad.empty()) EVP_CipherUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size()));
  const std::size_t body = encrypt ? input.size() : input.size() - 16;
  Bytes out(body + 16);
  if (body > 0) EVP_CipherUpdate(ctx, out.data(), &length, input.data(), static_cast<int>(body));
  if (!encrypt) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(input.data() + body));
  }
  std::uint8_t tail[16];
  *ok = EVP_CipherFinal_ex(ctx, tail, &length) == 1;
  if (encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + body);
  EVP_CIPHER_CTX_free(ctx);
  if (!encrypt) out.resize(body);
  return out;
}

Key32 dh(const Key32& private_key, ByteView public_key) {
  Key32 out{};
  Key32 peer{};
  std::copy_n(public_key.begin(), 32, peer.begin());
  if (crypto_scalarmult_curve25519(out.data(), private_key.data(), peer.data()) != 0) out.fill(0);
  return out;
}

std::string str(ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}
ByteView view(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
Bytes serialize(const google::protobuf::MessageLite& message) {
  const auto text = message.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

}  // namespace

// [SECTION] Keys and certificates

DhPair DhPair::generate() {
  if (sodium_init() < 0) return {};
  DhPair pair;
  randombytes_buf(pair.private_key.data(), 32);
  pair.private_key[0] &= 0xF8;
  pair.private_key[31] &= 0x7F;
  pair.private_key[31] |= 0x40;
  crypto_scalarmult_curve25519_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

SigningKey SigningKey::generate() {
  SigningKey key;
  if (sodium_init() < 0) return key;
  crypto_sign_ed25519_keypair(key.edwards_public.data(), key.secret.data());
  if (crypto_sign_ed25519_pk_to_curve25519(key.montgomery_public.data(), key.edwards_public.data()) != 0) {
    return SigningKey::generate();
  }
  return key;
}

Bytes SigningKey::sign(ByteView message) const {
  Bytes signature(64);
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
  signature[63] |= edwards_public[31] & 0x80;
  return signature;
}

Bytes encode_details(const CertFields& fields) {
  ferrule::ferroschema::NoiseCertDetails details;
  if (fields.serial) details.set_serial(*fields.serial);
  if (fields.issuer_serial) details.set_issuer_serial(*fields.issuer_serial);
  if (fields.key) details.set_key(str(*fields.key));
  if (fields.not_before) details.set_not_before(*fields.not_before);
  if (fields.not_after) details.set_not_after(*fields.not_after);
  return serialize(details);
}

TestAuthority TestAuthority::generate() {
  TestAuthority authority;
  authority.root = SigningKey::generate();
  authority.intermediate = SigningKey::generate();
  return authority;
}

TrustAnchor TestAuthority::anchor() const {
  return TrustAnchor{root.montgomery_public, root_serial};
}

Bytes TestAuthority::chain_for(const Key32& leaf_key, const ChainWindows& windows) const {
  const auto intermediate_details = encode_details(CertFields{
      .serial = intermediate_serial,
      .issuer_serial = root_serial,
      .key = Bytes(intermediate.montgomery_public.begin(), intermediate.montgomery_public.end()),
      .not_before = windows.intermediate_not_before,
      .not_after = windows.intermediate_not_after,
  });
  const auto leaf_details = encode_details(CertFields{
      .serial = 7,
      .issuer_serial = intermediate_serial,
      .key = Bytes(leaf_key.begin(), leaf_key.end()),
      .not_before = windows.leaf_not_before,
      .not_after = windows.leaf_not_after,
  });
  ferrule::ferroschema::NoiseCertChain chain;
  chain.mutable_intermediate()->set_details(str(intermediate_details));
  chain.mutable_intermediate()->set_signature(str(root.sign(intermediate_details)));
  chain.mutable_leaf()->set_details(str(leaf_details));
  chain.mutable_leaf()->set_signature(str(intermediate.sign(leaf_details)));
  return serialize(chain);
}

// [SECTION] Symmetric state

ResponderState::ResponderState(std::string_view protocol_name, ByteView prologue) {
  if (protocol_name.size() <= 32) {
    std::copy(protocol_name.begin(), protocol_name.end(), h_.begin());
  } else {
    h_ = digest(ByteView(reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size()),
                {});
  }
  ck_ = h_;
  mix_hash(prologue);
}

void ResponderState::mix_hash(ByteView data) {
  h_ = digest(h_, data);
}

void ResponderState::mix_key(const Key32& private_key, ByteView public_key) {
  const auto shared = dh(private_key, public_key);
  std::tie(ck_, k_) = hkdf2(ck_, shared);
  n_ = 0;
}

Bytes ResponderState::encrypt_and_hash(ByteView plaintext) {
  bool ok = false;
  auto out = gcm(true, k_, n_++, h_, plaintext, &ok);
  mix_hash(out);
  return out;
}

std::optional<Bytes> ResponderState::decrypt_and_hash(ByteView ciphertext) {
  if (ciphertext.size() < 16) return std::nullopt;
  bool ok = false;
  auto out = gcm(false, k_, n_++, h_, ciphertext, &ok);
  if (!ok) return std::nullopt;
  mix_hash(ciphertext);
  return out;
}

std::pair<Key32, Key32> ResponderState::split() const {
  return hkdf2(ck_, {});
}

// [SECTION] Responders

XxResponder::XxResponder(DhPair server_static, Bytes cert_chain, bool fallback)
    : static_(server_static),
      ephemeral_(DhPair::generate()),
      cert_chain_(std::move(cert_chain)),
      fallback_(fallback) {}

std::optional<Bytes> XxResponder::respond(ByteView client_hello_message,
                                          const ServerHelloOverrides& overrides) {
  ferrule::ferroschema::HandshakeMessage hello;
  if (!hello.ParseFromArray(client_hello_message.data(), static_cast<int>(client_hello_message.size())) ||
      !hello.has_client_hello() || hello.client_hello().ephemeral().size() != 32) {
    return std::nullopt;
  }
  std::copy_n(view(hello.client_hello().ephemeral()).begin(), 32, client_ephemeral_.begin());

  // XX: `-> e` read now. XXfallback: the client's e is the pre-message.
  state_.emplace(fallback_ ? "Noise_XXfallback_25519_AESGCM_SHA256" : "Noise_XX_25519_AESGCM_SHA256",
                 ByteView(kTestPrologue));
  state_->mix_hash(client_ephemeral_);
  // `<- e, ee, s, es`
  state_->mix_hash(ephemeral_.public_key);
  state_->mix_key(ephemeral_.private_key, client_ephemeral_);
  const Bytes static_plain =
      overrides.static_plaintext.value_or(Bytes(static_.public_key.begin(), static_.public_key.end()));
  const auto encrypted_static = state_->encrypt_and_hash(static_plain);
  state_->mix_key(static_.private_key, client_ephemeral_);
  const auto encrypted_payload = state_->encrypt_and_hash(overrides.payload_plaintext.value_or(cert_chain_));

  ferrule::ferroschema::HandshakeMessage answer;
  auto* server = answer.mutable_server_hello();
  server->set_ephemeral(str(ephemeral_.public_key));
  server->set_static_(str(encrypted_static));
  server->set_payload(str(encrypted_payload));
  return serialize(answer);
}

std::optional<std::pair<Key32, Bytes>> XxResponder::read_client_finish(ByteView client_finish_message) {
  ferrule::ferroschema::HandshakeMessage finish;
  if (!state_ ||
      !finish.ParseFromArray(client_finish_message.data(), static_cast<int>(client_finish_message.size())) ||
      !finish.has_client_finish()) {
    return std::nullopt;
  }
  // `-> s, se`
  auto client_static = state_->decrypt_and_hash(view(finish.client_finish().static_()));
  if (!client_static || client_static->size() != 32) return std::nullopt;
  state_->mix_key(ephemeral_.private_key, *client_static);
  auto payload = state_->decrypt_and_hash(view(finish.client_finish().payload()));
  if (!payload) return std::nullopt;
  Key32 key{};
  std::copy_n(client_static->begin(), 32, key.begin());
  return std::pair{key, std::move(*payload)};
}

ResponderKeys XxResponder::split() const {
  const auto [first, second] = state_->split();
  return ResponderKeys{first, second};
}

IkResponder::IkResponder(DhPair server_static) : static_(server_static) {}

std::optional<Bytes> IkResponder::respond(ByteView client_hello_message, ByteView response_payload) {
  ferrule::ferroschema::HandshakeMessage hello;
  if (!hello.ParseFromArray(client_hello_message.data(), static_cast<int>(client_hello_message.size())) ||
      !hello.has_client_hello() || hello.client_hello().ephemeral().size() != 32) {
    return std::nullopt;
  }
  const auto& client = hello.client_hello();
  state_.emplace("Noise_IK_25519_AESGCM_SHA256", ByteView(kTestPrologue));
  state_->mix_hash(static_.public_key);  // pre-message `<- s`
  // `-> e, es, s, ss`
  const auto re = view(client.ephemeral());
  state_->mix_hash(re);
  state_->mix_key(static_.private_key, re);
  auto client_static = state_->decrypt_and_hash(view(client.static_()));
  if (!client_static || client_static->size() != 32) return std::nullopt;
  std::copy_n(client_static->begin(), 32, client_static_.begin());
  state_->mix_key(static_.private_key, client_static_);
  auto payload = state_->decrypt_and_hash(view(client.payload()));
  if (!payload) return std::nullopt;
  client_payload_ = std::move(*payload);

  // `<- e, ee, se`
  const auto ephemeral = DhPair::generate();
  state_->mix_hash(ephemeral.public_key);
  state_->mix_key(ephemeral.private_key, re);
  state_->mix_key(ephemeral.private_key, client_static_);
  const auto encrypted = state_->encrypt_and_hash(response_payload);

  ferrule::ferroschema::HandshakeMessage answer;
  answer.mutable_server_hello()->set_ephemeral(str(ephemeral.public_key));
  answer.mutable_server_hello()->set_payload(str(encrypted));
  return serialize(answer);
}

ResponderKeys IkResponder::split() const {
  const auto [first, second] = state_->split();
  return ResponderKeys{first, second};
}

Bytes raw_seal(const Key32& key, std::uint32_t counter, ByteView plaintext) {
  bool ok = false;
  return gcm(true, key, counter, {}, plaintext, &ok);
}

std::optional<Bytes> raw_open(const Key32& key, std::uint32_t counter, ByteView ciphertext) {
  if (ciphertext.size() < 16) return std::nullopt;
  bool ok = false;
  auto out = gcm(false, key, counter, {}, ciphertext, &ok);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace ferrule::ferrobase::noise::testing
