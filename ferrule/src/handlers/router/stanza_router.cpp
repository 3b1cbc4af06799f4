#include "ferrule/src/handlers/router/stanza_router.h"

#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::handlers::router {

namespace support = ferrule::ferrobase::support;

std::string DuplicateHandler::message() const { return fmt::format("Handler for tag '{}' already registered", tag); }

std::expected<void, DuplicateHandler> StanzaRouter::add(std::shared_ptr<StanzaHandler> handler) {
  std::string tag(handler->tag());
  const std::unique_lock lock(mutex_);
  if (handlers_.contains(tag)) return std::unexpected(DuplicateHandler{std::move(tag)});
  handlers_.emplace(std::move(tag), std::move(handler));
  return {};
}

std::shared_ptr<StanzaHandler> StanzaRouter::lookup(std::string_view tag) const {
  const std::shared_lock lock(mutex_);
  const auto found = handlers_.find(tag);
  return found == handlers_.end() ? nullptr : found->second;
}

support::Task<RouteOutcome> StanzaRouter::dispatch(std::shared_ptr<ferrule::client::Client> client,
                                                   NodePtr node, std::string_view as_tag) const {
  const auto handler = lookup(as_tag.empty() ? node->tag.view() : as_tag);
  if (!handler) co_return RouteOutcome{};
  const auto outcome = co_await handler->handle(std::move(client), node);
  const bool may_take_ack = handler->ack_policy() == AckPolicy::HandlerMayTakeAck;
  if (outcome.ack_taken && !may_take_ack) {
    support::logger_for("ferrule::handlers::router")
        ->debug("Handler for <{}> may not take over the acknowledgement; the stanza is acknowledged as usual",
                handler->tag());
  }
  co_return RouteOutcome{
      .found = true, .recognised = outcome.recognised, .ack_taken = outcome.ack_taken && may_take_ack};
}

std::size_t StanzaRouter::size() const {
  const std::shared_lock lock(mutex_);
  return handlers_.size();
}

}  // namespace ferrule::handlers::router
