// chatstate_handler.h - the <chatstate> handler: a contact typing,
// recording audio or idle in a chat becomes the ChatState event.
//
//   ORVO_TRY_VOID(router.add(std::make_shared<ChatstateHandler>()));
#ifndef FERRULE_SRC_HANDLERS_OBJECTS_CHATSTATE_HANDLER_H
#define FERRULE_SRC_HANDLERS_OBJECTS_CHATSTATE_HANDLER_H

#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::objects {

/// Stateless; the router acknowledges afterwards.
class ChatstateHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "chatstate"; }
  /// The operation reads the stanza (ChatStateStanza::parse), publishes
  /// ChatState (the chat is "from", the sender the "participant" when one
  /// is named (a group), else "from") and then calls every registered
  /// chat-state listener (send/chatstate) from a task of its own, in
  /// registration order, without waiting for them. This account's own echo
  /// is dropped at debug ("Ignoring self-echo chatstate"); any other
  /// unreadable stanza warns "Failed to parse chatstate stanza: {}". Log
  /// target "ChatstateHandler".
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::handlers::objects

#endif  // FERRULE_SRC_HANDLERS_OBJECTS_CHATSTATE_HANDLER_H
