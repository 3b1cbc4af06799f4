// chat_state_listeners.h - objects that want to hear about received chat
// states (a contact typing, recording a voice note, or idle), registered on
// the client next to the ChatState event.
//
//   ChatStateListeners::of(client)->add(std::make_shared<MyListener>());
//   // the <chatstate> handler, per received chat state:
//   for (const auto& listener : ChatStateListeners::of(client)->snapshot()) ... spawn a call ...
//
// The <chatstate> handler calls each listener from a task of its own, so a
// slow listener never holds up the stanza reader.
#ifndef FERRULE_SRC_SEND_CHATSTATE_CHAT_STATE_LISTENERS_H
#define FERRULE_SRC_SEND_CHATSTATE_CHAT_STATE_LISTENERS_H

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::chatstate {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::stanza::ChatStateKind;

/// One received chat state.
struct ChatStateUpdate {
  /// The chat ("from").
  Jid chat;
  /// The member who types, in a group.
  std::optional<Jid> participant;
  ChatStateKind state = ChatStateKind::Idle;
  friend bool operator==(const ChatStateUpdate&, const ChatStateUpdate&) = default;
};

/// Hears received chat states.
class ChatStateListener {
 public:
  virtual ~ChatStateListener() = default;
  /// Called once per received chat state, from a task of its own.
  virtual void on_chat_state(const ChatStateUpdate& update) = 0;
};

/// The listeners of one client, in registration order.
class ChatStateListeners {
 public:
  /// The client's listeners, made and installed on first use.
  [[nodiscard]] static std::shared_ptr<ChatStateListeners> of(ferrule::client::Client& client);

  /// Appends `listener` (ignored when null).
  void add(std::shared_ptr<ChatStateListener> listener);
  /// The listeners now, in registration order.
  [[nodiscard]] std::vector<std::shared_ptr<ChatStateListener>> snapshot() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<ChatStateListener>> listeners_;
};

}  // namespace ferrule::send::chatstate

#endif  // FERRULE_SRC_SEND_CHATSTATE_CHAT_STATE_LISTENERS_H
