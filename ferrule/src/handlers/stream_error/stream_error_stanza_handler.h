// stream_error_stanza_handler.h - the <stream:error> handler as the stanza router's handler of the tag "stream:error".
//
//   ORVO_TRY_VOID(router.add(std::make_shared<StreamErrorHandler>()));
#ifndef FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_STANZA_HANDLER_H
#define FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_STANZA_HANDLER_H

#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::stream_error {

/// Runs handle_stream_error for every "stream:error" stanza; the router acknowledges afterwards.
class StreamErrorHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "stream:error"; }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::handlers::stream_error

#endif  // FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_STANZA_HANDLER_H
