// client_transport_ack.cpp - the <ack> that answers a received stanza.
#include <optional>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/accessors/transient_send_error.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::binary::NodeBuilder;

std::optional<Node> build_transport_ack(const Node& stanza) {
  const auto id = stanza.attr_str("id");
  const auto from = stanza.attr_str("from");
  if (!id || !from) return std::nullopt;
  auto builder = NodeBuilder("ack")
                     .attr("class", std::string(stanza.tag.view()))
                     .attr("id", id->str())
                     .attr("to", from->str());
  if (const auto participant = stanza.attr_str("participant"))
    builder = std::move(builder).attr("participant", participant->str());
  if (stanza.tag.view() != "message") {
    if (const auto type = stanza.attr_str("type")) builder = std::move(builder).attr("type", type->str());
  }
  return std::move(builder).build();
}

support::Task<void> Client::send_transport_ack(NodePtr stanza) {
  const auto self = shared_from_this();
  const auto log = support::logger_for("ferrule::client::node_io");
  auto ack = build_transport_ack(*stanza);
  if (!ack) {
    log->debug("No transport ack for <{}>: it has no id or no sender", stanza->tag.view());
    co_return;
  }
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(*ack);
  if (!encoded) {
    log->warn("Failed to encode transport ack: {}", encoded.error().message());
    co_return;
  }
  const auto sent = co_await send_frame(SharedBytes(std::move(*encoded)));
  if (!sent && !accessors::is_transient(sent.error())) {
    log->warn("Failed to send transport ack for undecryptable message: {}", sent.error().message());
  }
}

}  // namespace ferrule::client
