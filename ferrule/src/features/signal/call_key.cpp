#include "ferrule/src/features/signal/call_key.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <string_view>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/features/signal/decrypt_envelope.h"

namespace ferrule::features::signal {

namespace {

/// Wipes a protobuf string field that held key material.
void wipe_string(std::string& text) noexcept {
  if (text.capacity() != 0) ferrule::ferrobase::libsignal::core::secure_wipe(text.data(), text.capacity());
  text.clear();
}

}  // namespace

std::expected<void, std::string> unpad_message(SecretBytes& plaintext, std::uint8_t version) {
  if (version == 3) return {};
  if (plaintext.empty()) return std::unexpected(std::string("plaintext is empty, cannot unpad"));
  const auto bytes = plaintext.view();
  const std::uint8_t n = bytes.back();
  if (n == 0 || n > bytes.size()) return std::unexpected(fmt::format("invalid padding length: {}", n));
  for (std::size_t i = bytes.size() - n; i < bytes.size(); ++i) {
    if (bytes[i] != n) return std::unexpected(std::string("invalid padding bytes"));
  }
  plaintext.truncate(bytes.size() - n);
  return {};
}

Task<std::expected<SecretBytes, GeneralError>> decrypt_call_key(DecryptContext context, Jid sender,
                                                               EncryptedGroupEpoch payload) {
  const std::string_view type(reinterpret_cast<const char*>(payload.envelope_type.data()),
                              payload.envelope_type.size());
  const auto kind = envelope_kind_from_text(type);
  if (!kind) co_return std::unexpected(GeneralError::msg("unsupported Signal envelope type"));
  auto decrypting = decrypt_envelope(std::move(context), std::move(sender), *kind, payload.ciphertext);
  auto decrypted = co_await std::move(decrypting);
  if (!decrypted) {
    co_return std::unexpected(GeneralError::msg(fmt::format("Signal decrypt failed: {}", decrypted.error().message())));
  }
  // From here on the plaintext is wiped on every way out with its buffer.
  SecretBytes plaintext = std::move(*decrypted);
  if (payload.padding_version >= 256) co_return std::unexpected(GeneralError::msg("unsupported padding version"));
  if (auto unpadded = unpad_message(plaintext, static_cast<std::uint8_t>(payload.padding_version)); !unpadded) {
    co_return std::unexpected(GeneralError::msg(fmt::format("message unpad failed: {}", unpadded.error())));
  }
  ferrule::ferroschema::Message message;
  if (auto decoded = ferrule::ferroschema::decode_message(plaintext.view(), message); !decoded) {
    co_return std::unexpected(GeneralError::msg(fmt::format("message decode failed: {}", decoded.error().message())));
  }
  plaintext.clear();
  if (!message.has_call() || !message.call().has_call_key()) {
    co_return std::unexpected(GeneralError::msg("message has no call key"));
  }
  std::string& key = *message.mutable_call()->mutable_call_key();
  if (key.size() != kCallKeyLength) {
    wipe_string(key);
    co_return std::unexpected(GeneralError::msg("call key must contain exactly 32 bytes"));
  }
  std::vector<std::uint8_t> out(key.begin(), key.end());
  wipe_string(key);
  co_return SecretBytes(std::move(out));
}

}  // namespace ferrule::features::signal
