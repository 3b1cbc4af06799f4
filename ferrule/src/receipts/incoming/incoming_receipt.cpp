// incoming_receipt.cpp - reading a received <receipt> into Receipt events.
#include "ferrule/src/receipts/incoming/incoming_receipt.h"

#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/src/stanza/receipt_pieces.h"
#include "ferrule/ferrobase/src/time/stanza_time.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::receipts::incoming {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeAttrParser;
using SystemTime = std::chrono::system_clock::time_point;
namespace receipt_pieces = ferrule::ferrobase::stanza::receipt;

std::shared_ptr<spdlog::logger> ir_log() { return ferrule::ferrobase::support::logger_for("ferrule::receipt"); }

/// The text of attribute `key`, when present.
std::optional<std::string> ir_text(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  return value->to_string();
}

/// Attribute `key` read as a JID; none when absent or not a JID.
std::optional<Jid> ir_jid(const Node& node, std::string_view key) {
  NodeAttrParser attrs(node);
  return attrs.jid(key, false);
}

/// `text` as seconds after the epoch, when it is an unsigned decimal a
/// system time point can hold.
std::optional<SystemTime> ir_epoch_seconds(std::string_view text) {
  const auto seconds = ferrule::ferrobase::binary::parse_decimal_u64(text);
  if (!seconds) return std::nullopt;
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(SystemTime::duration::max()).count());
  if (*seconds > kMaxSeconds) return std::nullopt;
  return SystemTime(std::chrono::seconds(static_cast<std::int64_t>(*seconds)));
}

/// The ids of the first <list> child that has children: the "id" (or
/// "server_id") of each <item> that carries one, at most kMaxListedIds.
std::vector<std::string> ir_listed_ids(const Node& stanza, bool by_server_id) {
  std::vector<std::string> ids;
  const auto* children = stanza.children();
  if (children == nullptr) return ids;
  for (const auto& list : *children) {
    if (list.tag.view() != "list") continue;
    const auto* items = list.children();
    if (items == nullptr || items->empty()) continue;
    for (const auto& item : *items) {
      if (ids.size() == receipt_pieces::kMaxListedIds) break;
      if (item.tag.view() != "item") continue;
      if (auto id = ir_text(item, by_server_id ? "server_id" : "id")) ids.push_back(std::move(*id));
    }
    break;
  }
  return ids;
}

bool ir_is_status_broadcast(const Jid& jid) { return jid.server == JidServer::Broadcast && jid.user == "status"; }

/// The own-account rule of a read or played receipt sent by an own device.
void ir_apply_own_account(const Node& stanza, ferrule::events::Receipt& receipt) {
  const bool read = receipt.type == ReceiptTypeName::Read || receipt.type == ReceiptTypeName::ReadSelf;
  const bool played = receipt.type == ReceiptTypeName::Played || receipt.type == ReceiptTypeName::PlayedSelf;
  if (!read && !played) return;
  const auto to_self = [&] {
    if (receipt.type == ReceiptTypeName::Read) receipt.type = ReceiptTypeName::ReadSelf;
    if (receipt.type == ReceiptTypeName::Played) receipt.type = ReceiptTypeName::PlayedSelf;
    receipt.is_from_me = true;
  };
  if (receipt.chat.server == JidServer::Group) {
    to_self();
    return;
  }
  const auto recipient = ir_jid(stanza, "recipient");
  if (!recipient) {
    ir_log()->warn("Own-account receipt from {} names no peer thread; leaving it unclassified",
                   ferrule::handlers::redacted_jid(receipt.chat));
    return;
  }
  if (recipient->server == JidServer::Group || recipient->server == JidServer::Newsletter ||
      ir_is_status_broadcast(*recipient)) {
    ir_log()->warn("Own-account receipt from {} names {} as its peer thread; leaving it unclassified",
                   ferrule::handlers::redacted_jid(receipt.chat), ferrule::handlers::redacted_jid(*recipient));
    return;
  }
  receipt.chat = recipient->to_bare();
  receipt.recipient = *recipient;
  to_self();
}

/// The <enc_rekey> child of an enc_rekey_retry receipt, at debug level.
void ir_log_enc_rekey(const Node& stanza, const Jid& from) {
  const auto log = ir_log();
  if (!log->should_log(spdlog::level::debug)) return;
  std::string call_id;
  std::string creator;
  std::uint64_t count = 1;
  if (const auto* children = stanza.children()) {
    for (const auto& child : *children) {
      if (child.tag.view() != "enc_rekey") continue;
      call_id = ir_text(child, "call-id").value_or(std::string());
      creator = ir_text(child, "call-creator").value_or(std::string());
      if (const auto text = ir_text(child, "count")) {
        const auto parsed = ferrule::ferrobase::binary::parse_decimal_u64(*text);
        if (parsed && *parsed <= std::numeric_limits<std::uint8_t>::max()) count = *parsed;
      }
      break;
    }
  }
  log->debug(
      "Received enc_rekey_retry receipt for call-id={} from {} (call-creator={}, count={}). VoIP not "
      "implemented, forwarding as event.",
      ferrule::handlers::redacted_id(call_id), ferrule::handlers::redacted_jid(from),
      creator.empty() ? std::string() : ferrule::handlers::redacted_jid_text(creator), count);
}

/// One receipt per <user> of an aggregated receipt.
std::vector<ferrule::events::Receipt> ir_aggregated(const Node& stanza, const Node& participants_node,
                                                    const std::string& id, const ReceiptType& type,
                                                    const Jid& from, SystemTime time, bool offline) {
  const auto stanza_ref = stanza.as_ref();
  const auto participants = receipt_pieces::read_participants(participants_node.as_ref());
  const auto log = ir_log();
  if (log->should_log(spdlog::level::debug)) {
    log->debug("Aggregated receipt from {}: stanza={} message_id={} key={} users={}",
               ferrule::handlers::redacted_jid(from), id, participants.message_id.value_or("None"),
               participants.key.value_or("None"), participants.users.size());
  }
  const std::string message_id = participants.message_id.value_or(participants.key.value_or(id));
  std::vector<ferrule::events::Receipt> receipts;
  receipts.reserve(participants.users.size());
  for (const auto& user : participants.users) {
    ferrule::events::Receipt receipt;
    receipt.chat = from;
    receipt.sender = user.jid;
    receipt.message_ids = {message_id};
    receipt.type = user.type ? receipt_pieces::adjust_type(stanza_ref, parse_receipt_type(*user.type)) : type;
    receipt.timestamp = time;
    if (user.t) {
      if (const auto own_time = ir_epoch_seconds(*user.t)) receipt.timestamp = *own_time;
    }
    receipt.sender_pn = user.participant_pn;
    receipt.offline = offline;
    receipts.push_back(std::move(receipt));
  }
  return receipts;
}

}  // namespace

ReceiptType parse_receipt_type(std::optional<std::string_view> text) {
  if (!text || text->empty()) return ReceiptTypeName::Delivered;
  return ReceiptType::parse(*text);
}

std::string receipt_type_debug(const ReceiptType& type) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "Delivered",  "Sent",        "Sender",      "Retry",    "EncRekeyRetry", "Read",       "ReadSelf",
      "Played",     "PlayedSelf",  "ServerError", "Inactive", "PeerMsg",       "HistorySync",
  };
  if (type.is_other()) return fmt::format("Other(\"{}\")", type.text());
  return std::string(kNames[type.ordinal()]);
}

IncomingReceipt read_incoming_receipt(const Node& stanza, const ReceiptReadContext& context) {
  IncomingReceipt out;
  const auto type_text = ir_text(stanza, "type");
  auto type = parse_receipt_type(type_text ? std::optional<std::string_view>(*type_text) : std::nullopt);
  const auto id = ir_text(stanza, "id");
  if (!id) {
    ir_log()->warn("Receipt stanza missing required 'id' attribute");
    return out;
  }
  const bool retry = type == ReceiptTypeName::Retry;
  if (!retry && !context.receipts_wanted) {
    out.disposition = ReceiptDisposition::Unwanted;
    return out;
  }

  const Jid from = ir_jid(stanza, "from").value_or(Jid{});
  const auto participant = ir_jid(stanza, "participant");
  const bool offline = stanza.attrs.find("offline") != nullptr;
  const SystemTime time = context.clock != nullptr
                              ? ferrule::ferrobase::time::t_attr_or_now(stanza, *context.clock)
                              : std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto stanza_ref = stanza.as_ref();
  type = receipt_pieces::adjust_type(stanza_ref, std::move(type));
  const Jid sender = from.server == JidServer::Group && participant ? *participant : from;

  if (const auto* children = stanza.children()) {
    for (const auto& child : *children) {
      if (child.tag.view() != "participants") continue;
      // An aggregated receipt is published per user whatever its type.
      out.receipts = ir_aggregated(stanza, child, *id, type, from, time, offline);
      out.disposition = ReceiptDisposition::Publish;
      return out;
    }
  }

  const bool by_server_id = type_text && *type_text == "view";
  ferrule::events::Receipt receipt;
  receipt.message_ids = ir_listed_ids(stanza, by_server_id);
  if (!by_server_id) receipt.message_ids.push_back(*id);
  const auto log = ir_log();
  if (log->should_log(spdlog::level::debug)) {
    log->debug("Received receipt type '{}' for {} message(s) from {}", receipt_type_debug(type),
               receipt.message_ids.size(), ferrule::handlers::redacted_jid(from));
  }
  receipt.chat = from;
  receipt.sender = sender;
  receipt.type = std::move(type);
  receipt.timestamp = time;
  receipt.sender_pn = ir_jid(stanza, "participant_pn");
  receipt.offline = offline;
  if (context.is_own && context.is_own(sender)) ir_apply_own_account(stanza, receipt);
  if (receipt.type == ReceiptTypeName::EncRekeyRetry) ir_log_enc_rekey(stanza, from);
  out.receipts.push_back(std::move(receipt));
  out.disposition = retry ? ReceiptDisposition::Retry : ReceiptDisposition::Publish;
  return out;
}

}  // namespace ferrule::receipts::incoming
