// child_readers.cpp - stepping through children one record at a time.
#include "ferrule/ferrobase/src/stanza/child_readers.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::ferrobase::stanza {
namespace {

std::optional<binary::Jid> jid_attr(const binary::NodeRef& node, std::string_view key) {
  const auto* value = node.attr(key);
  return value != nullptr ? value->to_jid() : std::nullopt;
}

std::optional<std::string> text_attr(const binary::NodeRef& node, std::string_view key) {
  auto text = node.attr_text(key);
  if (!text) return std::nullopt;
  return text->str();
}

}  // namespace

ChildCursor ChildCursor::over(const binary::NodeRef& node) noexcept {
  const auto* children = node.children();
  if (children == nullptr) return ChildCursor();
  return ChildCursor(*children);
}

const binary::NodeRef* ChildCursor::next_tagged(std::string_view tag) noexcept {
  while (position_ < children_.size()) {
    const auto& child = children_[position_++];
    if (child.tag.view() == tag) return &child;
  }
  return nullptr;
}

std::optional<std::pair<const binary::NodeRef*, binary::Jid>> ChildCursor::next_with_jid(
    std::string_view tag) {
  while (const auto* child = next_tagged(tag)) {
    if (auto jid = jid_attr(*child, "jid")) return std::pair{child, std::move(*jid)};
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::stanza

namespace ferrule::ferrobase::stanza::node {

std::optional<binary::Jid> next_child_jid(ChildCursor& cursor, std::string_view tag) {
  auto found = cursor.next_with_jid(tag);
  if (!found) return std::nullopt;
  return std::move(found->second);
}

}  // namespace ferrule::ferrobase::stanza::node

namespace ferrule::ferrobase::stanza::receipt {

std::optional<ReceiptUserEntry> next_user_entry(ChildCursor& cursor) {
  auto found = cursor.next_with_jid("user");
  if (!found) return std::nullopt;
  const auto& user = *found->first;
  std::optional<std::uint64_t> timestamp;
  if (const auto t = user.attr_text("t")) {
    if (const auto value = binary::parse_decimal_u64(t->view())) timestamp = *value;
  }
  return ReceiptUserEntry{.jid = std::move(found->second),
                          .timestamp = timestamp,
                          .kind = text_attr(user, "type"),
                          .participant_pn = jid_attr(user, "participant_pn"),
                          .participant_username = text_attr(user, "participant_username")};
}

std::optional<std::string> ItemAttrValues::next() {
  while (const auto* item = cursor_.next_tagged("item")) {
    if (auto value = text_attr(*item, key_)) return value;
  }
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::stanza::receipt
