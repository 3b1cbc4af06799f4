#include "ferrule/ferrobase/src/stanza/receipt_pieces.h"

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::ferrobase::stanza::receipt {
namespace {

std::optional<std::string> rp_attr_string(const binary::NodeRef& node, std::string_view key) {
  const auto* value = node.attr(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value->to_cow_str().view());
}

bool rp_attr_equals(const binary::NodeRef& node, std::string_view key, std::string_view expected) {
  const auto* value = node.attr(key);
  return value != nullptr && value->to_cow_str().view() == expected;
}

}  // namespace

std::optional<ReceiptUser> read_user_entry(const binary::NodeRef& user) {
  binary::AttrParser attrs(user);
  auto jid = attrs.optional_jid("jid");
  if (!jid) return std::nullopt;
  ReceiptUser entry;
  entry.jid = std::move(*jid);
  entry.t = rp_attr_string(user, "t");
  entry.type = rp_attr_string(user, "type");
  entry.participant_pn = attrs.optional_jid("participant_pn");
  entry.participant_user_name = rp_attr_string(user, "participant_user_name");
  return entry;
}

ReceiptParticipants read_participants(const binary::NodeRef& participants) {
  ReceiptParticipants out;
  out.message_id = rp_attr_string(participants, "message_id");
  out.key = rp_attr_string(participants, "key");
  const auto* children = participants.children();
  if (children == nullptr) return out;
  for (const auto& child : *children) {
    if (out.users.size() == kMaxParticipantUsers) break;
    if (child.tag.view() != "user") continue;
    if (auto entry = read_user_entry(child)) out.users.push_back(std::move(*entry));
  }
  return out;
}

std::vector<std::string> message_ids(const binary::NodeRef& receipt, std::string_view own_id, bool by_server_id) {
  const std::string_view item_attr = by_server_id ? "server_id" : "id";
  std::vector<std::string> ids;
  if (const auto* list = receipt.child_by_tag("list")) {
    if (const auto* items = list->children()) {
      for (const auto& item : *items) {
        if (ids.size() == kMaxListedIds) break;
        if (item.tag.view() != "item") continue;
        if (auto id = rp_attr_string(item, item_attr)) ids.push_back(std::move(*id));
      }
    }
  }
  if (!by_server_id) ids.emplace_back(own_id);
  return ids;
}

ReceiptType adjust_type(const binary::NodeRef& receipt, ReceiptType receipt_type) {
  if (receipt_type != ReceiptTypeName::Delivered) return receipt_type;
  const auto* error = receipt.child_by_tag("error");
  if (error == nullptr) return receipt_type;
  if (rp_attr_equals(*error, "reason", "lid") && rp_attr_equals(*error, "type", "feature-incapable")) {
    return ReceiptTypeName::Sent;
  }
  return receipt_type;
}

}  // namespace ferrule::ferrobase::stanza::receipt
