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
  /// The operation reads the stanza (ChatStateStanza::parse) and publishes
  /// ChatState: the chat is "from", the sender the "participant" when one
  /// is named (a group), else "from". This account's own echo is dropped
  /// silently; any other unreadable stanza is logged at debug level
  /// ("Ignoring chatstate: {}", ferrule::handlers::chatstate).
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::handlers::objects

#endif  // FERRULE_SRC_HANDLERS_OBJECTS_CHATSTATE_HANDLER_H
