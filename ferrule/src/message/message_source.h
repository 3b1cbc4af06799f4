// message_source.h - where a received message comes from (its chat, sender
// and a few flags the stanza parser sets), and the receipt decisions that
// depend only on that.
#ifndef FERRULE_SRC_MESSAGE_MESSAGE_SOURCE_H
#define FERRULE_SRC_MESSAGE_MESSAGE_SOURCE_H

#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::message {

/// The source of one received message.
struct MessageSource {
  ferrobase::binary::Jid chat;
  ferrobase::binary::Jid sender;
  /// The sender's user is the account's own phone-number or LID user.
  bool is_from_me = false;
  /// Set for group chats and broadcast-list chats.
  bool is_group = false;
  /// The second address the message stanza names for the message.
  std::optional<ferrobase::binary::Jid> peer;

  /// True when a bot writes into a chat that is not itself a bot chat; the
  /// client sends no retry receipt for such a message.
  [[nodiscard]] bool is_bot_message_in_non_bot_chat() const noexcept;

  friend bool operator==(const MessageSource&, const MessageSource&) = default;
};

/// The status broadcast chat: user "status" on the broadcast server.
[[nodiscard]] bool is_status_broadcast(const ferrobase::binary::Jid& jid) noexcept;

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_MESSAGE_SOURCE_H
