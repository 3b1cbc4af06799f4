#include "ferrule/src/message/addons/addon_cipher.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/hkdf_derive.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"

namespace ferrule::message::addons {

namespace {

namespace core = ferrobase::libsignal::core;
namespace crypto = ferrobase::libsignal::crypto;

AddonError error(AddonError::Kind kind, std::string text) { return AddonError{kind, std::move(text)}; }

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::string_view label(AddonUseCase use_case) noexcept {
  switch (use_case) {
    case AddonUseCase::PollVote:
      return "Poll Vote";
    case AddonUseCase::EncReaction:
      return "Enc Reaction";
    case AddonUseCase::EncComment:
      return "Enc Comment";
    case AddonUseCase::ReportToken:
      return "Report Token";
    case AddonUseCase::EventResponse:
      return "Event Response";
    case AddonUseCase::EventEdit:
      return "Event Edit";
    case AddonUseCase::PollEdit:
      return "Poll Edit";
    case AddonUseCase::PollAddOption:
      return "Poll Add Option";
    case AddonUseCase::MessageEdit:
      return "Message Edit";
  }
  return {};
}

bool has_associated_data(AddonUseCase use_case) noexcept {
  return (static_cast<std::uint8_t>(use_case) & 0x0B) == 0;
}

AddonKey::~AddonKey() { core::secure_wipe(bytes_.data(), bytes_.size()); }

AddonKey::AddonKey(AddonKey&& other) noexcept : bytes_(other.bytes_) {
  core::secure_wipe(other.bytes_.data(), other.bytes_.size());
}

AddonKey& AddonKey::operator=(AddonKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    core::secure_wipe(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

void wipe_bytes(Bytes& bytes) noexcept { core::wipe(bytes); }

Bytes derivation_info(const AddonContext& context) {
  const std::string_view use_label = label(context.use_case);
  Bytes info;
  info.reserve(context.target_id.size() + context.target_sender.size() + context.addon_sender.size() +
               use_label.size());
  append(info, context.target_id);
  append(info, context.target_sender);
  append(info, context.addon_sender);
  append(info, use_label);
  return info;
}

AddonResult<AddonKey> derive_addon_key(ByteView secret, const AddonContext& context) {
  if (secret.size() != kSecretSize) {
    return std::unexpected(error(AddonError::Kind::InvalidSecretSize,
                                 fmt::format("Invalid messageSecret size: expected {}, got {}", kSecretSize,
                                             secret.size())));
  }
  const Bytes info = derivation_info(context);
  auto derived = ferrobase::libsignal::protocol::hkdf_derive(secret, std::nullopt, info, kSecretSize);
  if (!derived) {
    return std::unexpected(
        error(AddonError::Kind::KeyDerivation, fmt::format("HKDF expand failed: {}", derived.error().message())));
  }
  AddonKey key;
  std::copy(derived->begin(), derived->end(), key.bytes().begin());
  core::wipe(*derived);
  return key;
}

Bytes addon_associated_data(const AddonContext& context) {
  Bytes aad;
  if (!has_associated_data(context.use_case)) return aad;
  aad.reserve(context.target_id.size() + 1 + context.addon_sender.size());
  append(aad, context.target_id);
  aad.push_back(0);
  append(aad, context.addon_sender);
  return aad;
}

AddonResult<SealedAddon> seal_addon_with_iv(ByteView plaintext, ByteView secret, const AddonContext& context,
                                            const std::array<std::uint8_t, kIvSize>& iv) {
  auto key = derive_addon_key(secret, context);
  if (!key) return std::unexpected(std::move(key.error()));
  const Bytes aad = addon_associated_data(context);
  SealedAddon sealed;
  sealed.iv = iv;
  sealed.payload.reserve(plaintext.size() + kTagSize);
  const auto sealed_ok = crypto::crypto_provider().aes256_gcm_encrypt(key->bytes(), sealed.iv, aad, plaintext,
                                                                       sealed.payload);
  if (!sealed_ok) {
    return std::unexpected(
        error(AddonError::Kind::EncryptFailed, fmt::format("AES-GCM encrypt failed: {}", sealed_ok.error().message())));
  }
  return sealed;
}

AddonResult<SealedAddon> seal_addon(ByteView plaintext, ByteView secret, const AddonContext& context) {
  std::array<std::uint8_t, kIvSize> iv{};
  core::OsRandom random;
  random.fill(iv.data(), iv.size());
  return seal_addon_with_iv(plaintext, secret, context, iv);
}

AddonResult<Bytes> open_addon(ByteView payload, ByteView iv, ByteView secret, const AddonContext& context) {
  if (iv.size() != kIvSize) {
    return std::unexpected(error(AddonError::Kind::InvalidIvSize,
                                 fmt::format("Invalid IV size: expected {}, got {}", kIvSize, iv.size())));
  }
  if (payload.size() < kTagSize) {
    return std::unexpected(
        error(AddonError::Kind::PayloadTooShort,
              fmt::format("Encrypted payload too short: need at least {} bytes for tag, got {}", kTagSize,
                          payload.size())));
  }
  auto key = derive_addon_key(secret, context);
  if (!key) return std::unexpected(std::move(key.error()));
  const Bytes aad = addon_associated_data(context);
  std::array<std::uint8_t, kIvSize> nonce{};
  std::copy(iv.begin(), iv.end(), nonce.begin());
  Bytes plaintext;
  plaintext.reserve(payload.size() - kTagSize);
  const auto opened = crypto::crypto_provider().aes256_gcm_decrypt(key->bytes(), nonce, aad, payload, plaintext);
  if (!opened) {
    core::wipe(plaintext);
    return std::unexpected(error(AddonError::Kind::TagVerification, "Addon GCM tag verification failed"));
  }
  return plaintext;
}

AddonResult<void> decrypt_addon(ByteView payload, ByteView iv, ByteView secret, AddonUseCase use_case,
                                std::string_view target_id, std::string_view target_sender,
                                std::string_view addon_sender, ferroschema::Message& out) {
  if (iv.size() != kIvSize) {
    return std::unexpected(
        error(AddonError::Kind::InvalidSecretEncryptedIv,
              fmt::format("Invalid secret-encrypted IV length: expected {}, got {}", kIvSize, iv.size())));
  }
  const AddonContext context{target_id, target_sender, addon_sender, use_case};
  auto plaintext = open_addon(payload, iv, secret, context);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  const auto decoded = ferroschema::decode_checked(*plaintext, out);
  core::wipe(*plaintext);
  if (!decoded) {
    return std::unexpected(error(AddonError::Kind::InnerMessageDecode,
                                 fmt::format("Failed to decode inner secret-encrypted Message: {}",
                                             decoded.error().message())));
  }
  return {};
}

}  // namespace ferrule::message::addons
