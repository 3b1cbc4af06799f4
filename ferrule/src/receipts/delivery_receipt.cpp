// delivery_receipt.cpp - which delivery receipt a message gets, its node and
// its marshalled form.
#include "ferrule/src/receipts/delivery_receipt.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/receipts/read_receipt.h"

namespace ferrule::receipts {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;

std::shared_ptr<spdlog::logger> dr_log() { return ferrule::ferrobase::support::logger_for("Client/Receipt"); }

/// Group, broadcast-list and status messages are addressed through their chat.
bool dr_addressed_by_chat(const MessageInfo& info) noexcept {
  return info.source.is_group || is_status_broadcast(info.source.chat);
}

}  // namespace

std::string_view delivery_receipt_kind_name(DeliveryReceiptKind kind) noexcept {
  switch (kind) {
    case DeliveryReceiptKind::PeerMsg: return "peer_msg";
    case DeliveryReceiptKind::Sender: return "sender";
    case DeliveryReceiptKind::Inactive: return "inactive";
    case DeliveryReceiptKind::Delivery: break;
  }
  return "delivery";
}

std::optional<std::string_view> delivery_receipt_type(DeliveryReceiptKind kind) noexcept {
  if (kind == DeliveryReceiptKind::Delivery) return std::nullopt;
  return delivery_receipt_kind_name(kind);
}

bool wants_delivery_receipt(const MessageInfo& info) noexcept {
  const auto& chat = info.source.chat;
  if (info.id.empty() || chat.server == JidServer::Newsletter) return false;
  if (info.is_peer_category() || !info.source.is_from_me) return true;
  // A message of another own device: only a one-to-one message with a
  // recipient is answered ("sender").
  return info.recipient.has_value() && chat.server != JidServer::Group && !info.source.is_group &&
         !is_status_broadcast(chat);
}

DeliveryReceiptKind delivery_receipt_kind(const MessageInfo& info, bool presence_available) noexcept {
  if (info.is_peer_category()) return DeliveryReceiptKind::PeerMsg;
  if (info.source.is_from_me) return DeliveryReceiptKind::Sender;
  if (presence_available || is_status_broadcast(info.source.chat)) return DeliveryReceiptKind::Delivery;
  return DeliveryReceiptKind::Inactive;
}

const Jid& delivery_receipt_to(const MessageInfo& info) noexcept {
  return dr_addressed_by_chat(info) ? info.source.chat : info.source.sender;
}

Node delivery_receipt_node(const MessageInfo& info, bool presence_available) {
  const auto kind = delivery_receipt_kind(info, presence_available);
  auto builder = NodeBuilder("receipt").attr_jid("to", delivery_receipt_to(info));
  if (const auto type = delivery_receipt_type(kind)) builder = std::move(builder).attr("type", *type);
  if (kind == DeliveryReceiptKind::Sender && info.recipient) {
    builder = std::move(builder).attr_jid("recipient", info.recipient->to_bare());
  }
  if (dr_addressed_by_chat(info)) builder = std::move(builder).attr_jid("participant", info.source.sender);
  if (is_status_broadcast(info.source.chat)) builder = std::move(builder).attr("class", "status");
  return std::move(builder).build();
}

std::optional<Node> delivery_receipt_stanza(const MessageInfo& info, bool presence_available) {
  if (!wants_delivery_receipt(info)) return std::nullopt;
  auto node = delivery_receipt_node(info, presence_available);
  node.attrs.push_back(ferrule::ferrobase::binary::CompactText::from_static("id"),
                       ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(info.id)));
  return node;
}

std::optional<SharedBytes> build_delivery_receipt(ferrule::client::Client& client, const MessageInfo& info) {
  const bool available = client.presence_available().load();
  auto node = delivery_receipt_stanza(info, available);
  if (!node) return std::nullopt;
  const auto log = dr_log();
  if (log->should_log(spdlog::level::debug)) {
    log->debug("Sending {} receipt for message {} to {}",
               delivery_receipt_kind_name(delivery_receipt_kind(info, available)), info.id,
               ferrule::handlers::redacted_jid(delivery_receipt_to(info)));
  }
  auto bytes = client.prepare_outgoing_node(*node);
  if (!bytes) {
    log->warn("Failed to marshal delivery receipt for message {}: {}", info.id, bytes.error().message());
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace ferrule::receipts
