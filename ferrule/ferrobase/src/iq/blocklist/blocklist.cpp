// blocklist.cpp - blocklist items, requests and the reading of the list.
#include "ferrule/ferrobase/src/iq/blocklist/blocklist.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::iq::blocklist {

std::string_view to_text(BlocklistAction action) noexcept {
  return action == BlocklistAction::Unblock ? "unblock" : "block";
}

BlocklistItemError BlocklistItemError::wrong_tag(std::string_view tag) {
  return {Kind::WrongTag, "expected <item>, got <" + std::string(tag) + ">", std::string(tag)};
}

BlocklistItemError BlocklistItemError::missing_jid() {
  return {Kind::MissingJid, "missing required attribute 'jid'", {}};
}

std::string BlocklistItemError::debug_string() const {
  if (kind_ == Kind::WrongTag) return support::debug_tuple("WrongTag", support::debug_quoted(tag_));
  return "MissingJid";
}

Node item_node(const BlocklistChange& change) {
  auto builder = binary::NodeBuilder("item").attr_jid("jid", change.jid).attr("action", to_text(change.action));
  if (change.pn_jid) builder = std::move(builder).attr_jid("pn_jid", *change.pn_jid);
  return std::move(builder).build();
}

InfoQuery build_change_iq(const BlocklistChange& change) {
  return new_set("blocklist", server_jid(), std::vector<Node>{item_node(change)});
}

InfoQuery build_list_iq() { return new_get("blocklist", server_jid(), std::nullopt); }

std::expected<BlocklistEntry, BlocklistItemError> parse_item(const binary::NodeRef& item) {
  if (item.tag.view() != "item") return std::unexpected(BlocklistItemError::wrong_tag(item.tag.view()));
  binary::AttrParser attrs(item);
  auto jid = attrs.optional_jid("jid");
  if (!jid) return std::unexpected(BlocklistItemError::missing_jid());
  // A fresh reader for "t": an unreadable time is simply absent.
  binary::AttrParser time_attrs(item);
  return BlocklistEntry{.jid = std::move(*jid), .t = time_attrs.optional_u64("t")};
}

BlocklistItems parse_items(const binary::NodeRef& response) {
  BlocklistItems out;
  const auto* list = response.child_by_tag("list");
  const auto& container = list != nullptr ? *list : response;
  const auto* children = container.children();
  if (children == nullptr) return out;
  for (const auto& child : *children) {
    if (child.tag.view() != "item") continue;
    if (out.entries.size() >= kMaxEntries) {
      out.warnings.push_back("Blocklist answer holds more than " + std::to_string(kMaxEntries) +
                             " entries; the rest are ignored");
      break;
    }
    auto entry = parse_item(child);
    if (!entry) {
      out.warnings.push_back("Failed to parse blocklist entry: " + entry.error().message());
      continue;
    }
    out.entries.push_back(std::move(*entry));
  }
  return out;
}

BlocklistItems parse_items(const Node& response) { return parse_items(response.as_ref()); }

}  // namespace ferrule::ferrobase::iq::blocklist
