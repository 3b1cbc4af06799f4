// message_nack.cpp - the nack of a parsed message and the task that sends it.
#include "ferrule/src/receipts/message_nack.h"

#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/receipts/read_receipt.h"
#include "ferrule/src/receipts/stanza_nack.h"

namespace ferrule::receipts {

namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::ClientError;

std::shared_ptr<spdlog::logger> mn_log() { return ferrule::ferrobase::support::logger_for("Client/Receipt"); }

}  // namespace

std::expected<Node, std::string> build_message_nack(const MessageInfo& info, const Jid& own_pn,
                                                    MessageFailureReason reason,
                                                    std::optional<std::int32_t> failure_reason) {
  if (info.id.empty()) return std::unexpected(std::string("stanza is missing required 'id' attribute"));
  auto builder = NodeBuilder("ack")
                     .attr("class", "message")
                     .attr("id", info.id)
                     .attr_jid("from", own_pn)
                     .attr_jid("to", info.source.chat)
                     .attr_string("error", std::to_string(reason.code()));
  if (info.source.is_group || is_status_broadcast(info.source.chat)) {
    builder = std::move(builder).attr_jid("participant", info.source.sender);
  }
  if (info.message_type) builder = std::move(builder).attr("type", info.message_type->text());
  if (reason.kind() == MessageFailureReason::Kind::InvalidProtobuf && failure_reason) {
    builder = std::move(builder).children(
        {NodeBuilder("meta").attr_string("failure_reason", std::to_string(*failure_reason)).build()});
  }
  return std::move(builder).build();
}

ferrule::ferrobase::support::Task<void> send_message_nack(std::shared_ptr<ferrule::client::Client> client,
                                                          std::shared_ptr<const MessageInfo> info,
                                                          MessageFailureReason reason,
                                                          std::optional<std::int32_t> failure_reason) {
  if (!client || !info || info->id.empty()) co_return;
  const auto log = mn_log();
  const auto own_pn = client->own_pn();
  if (!own_pn) {
    log->debug("[msg:{}] Skipping nack ({}): own PN not yet set", info->id, reason.debug());
    co_return;
  }
  auto nack = build_message_nack(*info, *own_pn, reason, failure_reason);
  if (!nack) {
    log->warn("Failed to build nack for message {}: {}", info->id, nack.error());
    co_return;
  }
  log->debug("Sending nack (reason={}, code={}) for message {} from {}", reason.debug(), reason.code(), info->id,
             ferrule::handlers::redacted_jid(info->source.sender));
  auto sending = client->send_stanza(std::move(*nack));
  const auto sent = co_await std::move(sending);
  if (!sent && sent.error().kind() != ClientError::Kind::NotConnected) {
    log->warn("Failed to send nack for message {}: {}", info->id, sent.error().debug_string());
  }
}

void spawn_nack(const std::shared_ptr<ferrule::client::Client>& client, std::shared_ptr<const MessageInfo> info,
                MessageFailureReason reason, std::optional<std::int32_t> failure_reason) {
  if (!client) return;
  client->runtime()->spawn(send_message_nack(client, std::move(info), reason, failure_reason), "message nack");
}

}  // namespace ferrule::receipts
