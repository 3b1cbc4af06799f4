// iq_stanza_handler.cpp - pings, the two linking requests, and the rest.
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/node_io/redacted_stanza.h"
#include "ferrule/src/handlers/iq/pair_device.h"
#include "ferrule/src/handlers/iq/pair_success.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_state.h"

namespace ferrule::handlers::iq {

namespace {

namespace binary = ferrule::ferrobase::binary;
using ferrule::client::Client;
using ferrule::ferrobase::support::Task;

/// Whether the attribute `from` names the user server.
bool from_user_server(const Node& iq) {
  const auto* from = iq.attrs.find("from");
  return from != nullptr && from->to_string() == binary::jid::kUserServer;
}

Task<void> answer_ping(std::shared_ptr<Client> client, NodePtr iq) {
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::client::node_io");
  log->debug("Received ping, sending pong.");
  binary::Jid to;
  if (const auto* from = iq->attrs.find("from")) {
    if (auto parsed = binary::Jid::parse(from->to_string())) to = std::move(*parsed);
  }
  auto pong = binary::NodeBuilder("iq").attr_jid("to", to).attr("type", "result");
  if (const auto id = iq->attr_str("id")) pong = std::move(pong).attr_string("id", std::string(id->view()));
  auto sending = client->send_stanza(std::move(pong).build());
  const auto sent = co_await std::move(sending);
  if (!sent) log->warn("Failed to send pong: {}", sent.error().message());
}

}  // namespace

bool is_ping(const Node& iq) {
  if (const auto type = iq.attr_str("type"); type && type->view() != "get") return false;
  if (binary::child_by_tag(iq, "ping") != nullptr) return true;
  const auto xmlns = iq.attr_str("xmlns");
  return xmlns && xmlns->view() == "urn:xmpp:ping";
}

Task<HandlerOutcome> IqHandler::handle(std::shared_ptr<Client> client, NodePtr node) {
  if (!client || !node) co_return HandlerOutcome{};
  if (is_ping(*node)) {
    auto answering = answer_ping(client, node);
    co_await std::move(answering);
    co_return HandlerOutcome{};
  }
  const auto* children = node->children();
  if (children != nullptr && from_user_server(*node)) {
    for (const auto& child : *children) {
      if (child.tag.view() == "pair-success") {
        auto handling = handle_pair_success(client, node, &child);
        co_await std::move(handling);
        co_return HandlerOutcome{};
      }
      if (child.tag.view() == "pair-device") {
        auto handling = handle_pair_device(client, node, &child);
        co_await std::move(handling);
        co_return HandlerOutcome{};
      }
    }
  }
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::handlers::iq");
  const auto type = node->attr_str("type");
  if (type && type->view() == "result") {
    log->debug("Received late IQ response (waiter already removed): {}",
               ferrule::client::node_io::redacted_stanza(*node));
  } else {
    log->warn("Received unhandled IQ: {}", ferrule::client::node_io::redacted_stanza(*node));
  }
  co_return HandlerOutcome{};
}

std::expected<void, ferrule::handlers::router::DuplicateHandler> install_iq_handler(ferrule::client::Client& client) {
  ORVO_TRY_VOID(client.stanza_router().add(std::make_shared<IqHandler>()));
  // Kept when already there (the installs refuse a second slot).
  static_cast<void>(client.install_pair_code_slot(std::make_shared<ferrule::pair_code::PairCodeSlot>()));
  static_cast<void>(client.install_qr_rotation_slot(std::make_shared<ferrule::pair::QrRotationSlot>()));
  return {};
}

}  // namespace ferrule::handlers::iq
