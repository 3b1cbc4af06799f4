// bot_message_key.h - opens the payload of a bot's reply. A bot answers one
// of the user's own messages (the target) and encrypts its reply under a key
// derived from the target's 32-byte message secret:
//
//   bot key     = HKDF-SHA256(secret, no salt, "Bot Message", 32)
//   message key = HKDF-SHA256(bot key, no salt, target id | target sender | bot sender, 32)
//   associated  = target id, one zero byte, bot sender
//
//   ORVO_TRY(plaintext, bot_key::decrypt(secret, iv, payload, target_id, target_sender, bot_sender));
//
// The sender texts are bare JID texts (user@server, no device, no agent).
// The payload is the AES-256-GCM ciphertext followed by its 16-byte tag.
// Keys are wiped when released; no partial plaintext is ever returned.
#ifndef FERRULE_SRC_MESSAGE_BOT_KEY_BOT_MESSAGE_KEY_H
#define FERRULE_SRC_MESSAGE_BOT_KEY_BOT_MESSAGE_KEY_H

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "ferrule/src/message/msg_secret_error.h"

namespace ferrule::message::bot_key {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The info of the first derivation step, byte for byte.
inline constexpr std::string_view kBotMessageInfo = "Bot Message";
inline constexpr std::size_t kSecretSize = 32;
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kTagSize = 16;

/// The AES-256 key of one bot reply (both derivation steps); the secret must
/// be 32 bytes (InvalidSecretLength otherwise).
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, MsgSecretError> derive_message_key(
    ByteView secret, std::string_view target_id, std::string_view target_sender, std::string_view bot_sender);

/// The associated data of a reply: target id, one zero byte, bot sender.
[[nodiscard]] Bytes associated_data(std::string_view target_id, std::string_view bot_sender);

/// Opens a bot reply. Checks in this order: IV length (InvalidIvLength),
/// payload at least one tag long (PayloadTooShort), secret length
/// (InvalidSecretLength); any failure of the cipher is AuthenticationFailed.
[[nodiscard]] std::expected<Bytes, MsgSecretError> decrypt(ByteView secret, ByteView iv, ByteView payload,
                                                           std::string_view target_id,
                                                           std::string_view target_sender,
                                                           std::string_view bot_sender);

}  // namespace ferrule::message::bot_key

#endif  // FERRULE_SRC_MESSAGE_BOT_KEY_BOT_MESSAGE_KEY_H
