// bot_reply.h - the bot's replies to the account's own messages: an <enc>
// child of type "msmsg" sealed with the secret of the account's original
// message, found (pending buffer, store, the other identity of the target
// sender, the application's resolver), opened, decoded and dispatched like
// any received message. Every failure gets its DecryptFailure event and a
// nack (487 for a reply that does not parse, 495 for a missing or wrong
// secret); none is retried.
//
//   co_await decrypt_bot_reply(client, hooks, info, stanza, entry);
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_BOT_REPLY_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_BOT_REPLY_H

#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"

namespace ferrule::message::receive::decrypt {

/// The target of a bot reply as the reply's <meta> child names it.
struct BotReplyTarget {
  /// The chat of the original message; the reply's chat when absent.
  std::optional<Jid> chat;
  /// The sender of the original message; the account's own JID when absent.
  std::optional<Jid> sender;
  /// The id of the original message.
  std::optional<std::string> id;
  /// The reply's alternative message id, when the stanza carries one.
  std::optional<std::string> alternative_id;
};

/// Decrypts and dispatches one bot reply of `info`'s message, whose target
/// is `target`. Never fails.
[[nodiscard]] Task<void> decrypt_bot_reply(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                                           StanzaPtr stanza, BotReplyTarget target, classify::EncNodeEntry entry);

/// The target that `info` records for its bot replies.
[[nodiscard]] BotReplyTarget bot_reply_target(const MessageInfo& info);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_BOT_REPLY_H
