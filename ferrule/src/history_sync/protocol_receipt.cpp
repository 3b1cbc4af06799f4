#include "ferrule/src/history_sync/protocol_receipt.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::history_sync {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::ClientError;

}  // namespace

std::optional<Node> build_protocol_receipt(std::string_view message_id, std::string_view type,
                                           const Jid& own_pn) {
  if (message_id.empty()) return std::nullopt;
  // The receipt goes to the account itself: user and server only.
  Jid to;
  to.user = own_pn.user;
  to.server = own_pn.server;
  to.integrator = own_pn.integrator;
  return NodeBuilder("receipt").attr("id", message_id).attr("type", type).attr_jid("to", to).build();
}

ferrule::ferrobase::support::Task<bool> send_protocol_receipt(std::shared_ptr<ferrule::client::Client> client,
                                                              std::string message_id, std::string type) {
  if (!client) co_return false;
  const auto own = client->own_pn();
  if (!own) co_return false;
  auto node = build_protocol_receipt(message_id, type, *own);
  if (!node) co_return false;
  auto sending = client->send_stanza(std::move(*node));
  auto sent = co_await std::move(sending);
  if (sent) co_return true;
  if (sent.error().kind() != ClientError::Kind::NotConnected) {
    ferrule::ferrobase::support::logger_for("ferrule::history_sync")
        ->warn("Failed to send protocol receipt of type {} for message ID {}: {}", type, message_id,
               sent.error().message());
  }
  co_return false;
}

}  // namespace ferrule::history_sync
