#include "ferrule/src/message/bot_key/bot_message_key.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/hkdf_derive.h"

namespace ferrule::message::bot_key {

namespace {

namespace core = ferrobase::libsignal::core;

ByteView bk_view(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void bk_append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

/// 32 bytes of HKDF-SHA256 without salt; the derived buffer is wiped.
std::expected<std::array<std::uint8_t, 32>, MsgSecretError> bk_hkdf32(ByteView ikm, ByteView info) {
  auto derived = ferrobase::libsignal::protocol::hkdf_derive(ikm, std::nullopt, info, 32);
  if (!derived)
    return std::unexpected(MsgSecretError::key_derivation("HKDF-SHA256 output length is invalid"));
  std::array<std::uint8_t, 32> key{};
  std::copy(derived->begin(), derived->end(), key.begin());
  core::wipe(*derived);
  return key;
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, MsgSecretError> derive_message_key(ByteView secret,
                                                                               std::string_view target_id,
                                                                               std::string_view target_sender,
                                                                               std::string_view bot_sender) {
  if (secret.size() != kSecretSize)
    return std::unexpected(MsgSecretError::invalid_secret_length(kSecretSize, secret.size()));
  auto bot_key = bk_hkdf32(secret, bk_view(kBotMessageInfo));
  if (!bot_key) return std::unexpected(std::move(bot_key.error()));
  Bytes info;
  info.reserve(target_id.size() + target_sender.size() + bot_sender.size());
  bk_append(info, target_id);
  bk_append(info, target_sender);
  bk_append(info, bot_sender);
  auto message_key = bk_hkdf32(*bot_key, info);
  core::secure_wipe(bot_key->data(), bot_key->size());
  return message_key;
}

Bytes associated_data(std::string_view target_id, std::string_view bot_sender) {
  Bytes aad;
  aad.reserve(target_id.size() + 1 + bot_sender.size());
  bk_append(aad, target_id);
  aad.push_back(0);
  bk_append(aad, bot_sender);
  return aad;
}

std::expected<Bytes, MsgSecretError> decrypt(ByteView secret, ByteView iv, ByteView payload,
                                             std::string_view target_id, std::string_view target_sender,
                                             std::string_view bot_sender) {
  if (iv.size() != kIvSize) return std::unexpected(MsgSecretError::invalid_iv_length(kIvSize, iv.size()));
  if (payload.size() < kTagSize)
    return std::unexpected(MsgSecretError::payload_too_short(kTagSize, payload.size()));
  auto key = derive_message_key(secret, target_id, target_sender, bot_sender);
  if (!key) return std::unexpected(std::move(key.error()));
  const Bytes aad = associated_data(target_id, bot_sender);
  std::array<std::uint8_t, kIvSize> nonce{};
  std::copy(iv.begin(), iv.end(), nonce.begin());
  Bytes plaintext;
  plaintext.reserve(payload.size() - kTagSize);
  const auto opened = ferrobase::libsignal::crypto::crypto_provider().aes256_gcm_decrypt(*key, nonce, aad,
                                                                                         payload, plaintext);
  core::secure_wipe(key->data(), key->size());
  if (!opened) {
    core::wipe(plaintext);
    return std::unexpected(MsgSecretError::authentication_failed());
  }
  return plaintext;
}

}  // namespace ferrule::message::bot_key
