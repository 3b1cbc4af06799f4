// reaction_send.h - the message that carries a reaction: plain, or in a
// community announcement group encrypted with the parent's secret.
//
//   ORVO_TRY(message, co_await build_reaction_message(env, chat, target_key, "\u2764", decision));
//   ... send `message` to `chat` ...
//
// The caller decides (from the group's metadata) whether the chat is an
// announcement group and how it is addressed; everything after that is
// here: the parent author, the parent's secret, the modification sender,
// the sealing and the message.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_REACTION_SEND_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_REACTION_SEND_H

#include <expected>
#include <optional>
#include <string>

#include "ferrule/src/message/msg_secret/record_secrets.h"
#include "ferrule/src/request/send_error.h"

namespace ferrule::ferroschema {
class MessageKey;
}  // namespace ferrule::ferroschema

namespace ferrule::message::msg_secret {

/// What the caller learned of the chat before the reaction is built.
struct ReactionChat {
  /// A group whose is_community_announce flag is set: the reaction is sent
  /// encrypted. Every other chat gets a plain reaction.
  bool encrypted = false;
  /// The group's addressing mode; none when its metadata could not be read
  /// (a reaction to an own message then names the phone-number JID first).
  std::optional<AddressingMode> group_addressing;
};

/// The author of the parent message named by `key` in `chat`, bare.
[[nodiscard]] std::expected<Jid, ferrule::request::SendError> addon_parent_author(
    const SecretEnv& env, const Jid& chat, const ferroschema::MessageKey& key,
    std::optional<AddressingMode> group_addressing);

/// The Message to send for a reaction with `text` to the message of `key`.
[[nodiscard]] Task<std::expected<ferroschema::Message, ferrule::request::SendError>> build_reaction_message(
    const SecretEnv& env, Jid chat, ferroschema::MessageKey key, std::string text, ReactionChat decision);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_REACTION_SEND_H
