// failure_stanza_handler.h - the <failure> handler as the stanza router's handler of the tag "failure".
//
//   ORVO_TRY_VOID(router.add(std::make_shared<FailureHandler>()));
#ifndef FERRULE_SRC_HANDLERS_LOGIN_FAILURE_STANZA_HANDLER_H
#define FERRULE_SRC_HANDLERS_LOGIN_FAILURE_STANZA_HANDLER_H

#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::login {

/// Runs handle_failure for every "failure" stanza; the router acknowledges afterwards.
class FailureHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "failure"; }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::handlers::login

#endif  // FERRULE_SRC_HANDLERS_LOGIN_FAILURE_STANZA_HANDLER_H
