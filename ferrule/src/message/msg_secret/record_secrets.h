// record_secrets.h - which message secrets the client keeps, under which
// key, with which message time and until when; and recording them for
// received and sent messages.
//
//   co_await record_incoming(env, message, info);          // receive path
//   co_await record_outgoing(env, chat, message, id, secret, sent_at_s, std::nullopt);   // send path
//
// Keys are the bare texts of chat and sender (user@server, no device, no
// agent) and the message id. A kept secret's deadline is the message time
// (now when unknown) plus the retention of its class, saturating at the
// largest signed 64-bit value; under the Full policy it never expires.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_RECORD_SECRETS_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_RECORD_SECRETS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ferrule/src/message/msg_secret/secret_env.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message

namespace ferrule::message::msg_secret {

using SecretEntry = ferrule::ferrobase::history_sync::SecretEntry;

/// How a message's secret is kept.
enum class SecretClass : std::uint8_t { Text = 0, PollOrEvent = 1, Bot = 2 };

/// How a message stanza addresses its group.
enum class AddressingMode : std::uint8_t { Pn, Lid };

/// What the message-secret code reads of a received message's info.
struct SecretMessageInfo {
  Jid chat;
  Jid sender;
  /// The sender's other address form when the stanza named one.
  std::optional<Jid> sender_alt;
  /// Sent by another of the account's own devices.
  bool from_me = false;
  std::optional<AddressingMode> addressing;
  std::string id;
  /// The message time, Unix seconds.
  std::int64_t timestamp = 0;
};

/// The fields above from the receive path's MessageInfo (no addressing
/// mode; the stanza's second address as the sender's other form).
[[nodiscard]] SecretMessageInfo secret_info_of(const ferrule::message::MessageInfo& info);

/// A bot chat: on the bot server, or a device-0 user-server JID whose user
/// starts with "1313555" or "131655500".
[[nodiscard]] bool is_bot_chat(const Jid& chat) noexcept;
/// Bot traffic: a bot chat, bot metadata on the outer or the innermost
/// message, or a bot among the innermost content's mentions.
[[nodiscard]] bool involves_bot(bool chat_is_bot, const ferroschema::Message& message);
/// Bot, else PollOrEvent (poll creation versions 1 to 3, events), else Text.
[[nodiscard]] SecretClass secret_class(const ferroschema::Message& message, bool chat_is_bot);

/// The retention of a class in seconds, capped at the largest signed value.
[[nodiscard]] std::int64_t retention_seconds(const MsgSecretRetention& retention, SecretClass secret_class) noexcept;
/// `a + b`, saturating at the largest signed 64-bit value.
[[nodiscard]] std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept;

struct SecretTimes {
  std::int64_t expires_at = 0;
  std::int64_t message_ts = 0;
};
/// Deadline and message time of an entry with message time `ts` (seconds;
/// 0 or less: unknown, the deadline counts from `now_s`).
[[nodiscard]] SecretTimes secret_times(MsgSecretPolicy policy, std::int64_t retention_s, std::int64_t ts,
                                       std::int64_t now_s) noexcept;

/// One entry keyed by the bare texts of `chat` and `sender` (the sender
/// shares the chat's text when both are the same). `secret` must be 32 bytes.
[[nodiscard]] SecretEntry make_secret_entry(const Jid& chat, const Jid& sender, std::string msg_id,
                                            std::span<const std::uint8_t> secret, SecretTimes times);

/// The entries a received message's secret gives: none, the primary one,
/// or in a bot chat also one under the own JID.
[[nodiscard]] std::vector<SecretEntry> incoming_entries(const SecretEnv& env, const ferroschema::Message& message,
                                                        const SecretMessageInfo& info);
/// Records them in the buffer (waits while it is full). Never fails.
[[nodiscard]] Task<void> record_incoming(const SecretEnv& env, const ferroschema::Message& message,
                                         const SecretMessageInfo& info);

/// The entry of a sent message's secret; none under Disabled, for a
/// BotOnly non-bot message, without an own JID or a 32-byte secret.
/// `sender_used`: the own identity the send used, when it noted one.
[[nodiscard]] std::optional<SecretEntry> outgoing_entry(const SecretEnv& env, const Jid& chat,
                                                        const ferroschema::Message& message, std::string msg_id,
                                                        std::span<const std::uint8_t> secret,
                                                        std::int64_t sent_at_s, std::optional<Jid> sender_used);
[[nodiscard]] Task<void> record_outgoing(const SecretEnv& env, Jid chat, const ferroschema::Message& message,
                                         std::string msg_id, std::vector<std::uint8_t> secret,
                                         std::int64_t sent_at_s, std::optional<Jid> sender_used);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_RECORD_SECRETS_H
