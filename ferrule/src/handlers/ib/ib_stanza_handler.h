// ib_stanza_handler.h - the <ib> handler as the stanza router's handler of the tag "ib".
//
//   ORVO_TRY_VOID(router.add(std::make_shared<IbHandler>()));
#ifndef FERRULE_SRC_HANDLERS_IB_IB_STANZA_HANDLER_H
#define FERRULE_SRC_HANDLERS_IB_IB_STANZA_HANDLER_H

#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::ib {

/// Runs handle_ib for every "ib" stanza; the router acknowledges afterwards.
class IbHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "ib"; }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_IB_STANZA_HANDLER_H
