// stanza_router.h - the table that maps a top-level stanza tag to its
// handler.
//
//   auto router = std::make_shared<StanzaRouter>();
//   ORVO_TRY_VOID(router->add(std::make_shared<IbHandler>()));
//   const auto routed = co_await router->dispatch(client, node);
//   if (!routed.recognised) ... // no handler, or the handler did not take it
//
// Handlers are added while the client is assembled and only looked up
// afterwards; lookups take a shared lock for the one table read.
#ifndef FERRULE_SRC_HANDLERS_ROUTER_STANZA_ROUTER_H
#define FERRULE_SRC_HANDLERS_ROUTER_STANZA_ROUTER_H

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::router {

/// A second handler for a tag that already has one (a programming error).
struct DuplicateHandler {
  std::string tag;

  /// "Handler for tag '{}' already registered".
  [[nodiscard]] std::string message() const;
};

/// What routing one stanza came to.
struct RouteOutcome {
  /// A handler is registered for the tag.
  bool found = false;
  /// The handler recognised the stanza.
  bool recognised = false;
  /// The handler took the acknowledgement over, and its policy allows it.
  bool ack_taken = false;
};

class StanzaRouter {
 public:
  /// Files `handler` under its tag; refuses a tag that already has one
  /// (the first handler stays).
  [[nodiscard]] std::expected<void, DuplicateHandler> add(std::shared_ptr<StanzaHandler> handler);
  /// The handler of `tag`, or null.
  [[nodiscard]] std::shared_ptr<StanzaHandler> lookup(std::string_view tag) const;
  /// Runs the handler of the stanza's tag, or of `as_tag` when given (a
  /// string literal: a status broadcast goes to the message handler). An
  /// ack claim of a handler that may not take acknowledgements over is
  /// dropped (logged at debug, ferrule::handlers::router).
  [[nodiscard]] ferrule::ferrobase::support::Task<RouteOutcome> dispatch(
      std::shared_ptr<ferrule::client::Client> client, NodePtr node, std::string_view as_tag = {}) const;
  /// The number of registered handlers.
  [[nodiscard]] std::size_t size() const;

 private:
  struct TagHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view tag) const noexcept { return std::hash<std::string_view>{}(tag); }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<StanzaHandler>, TagHash, std::equal_to<>> handlers_;
};

}  // namespace ferrule::handlers::router

#endif  // FERRULE_SRC_HANDLERS_ROUTER_STANZA_ROUTER_H
