// child_readers.h - readers that step through the children of one node,
// one record per call: the JIDs of children with a given tag, the users of
// a receipt's <participants>, and an attribute of a receipt list's items.
//
//   ChildCursor cursor(*participants->children());
//   while (auto entry = receipt::next_user_entry(cursor)) ... use *entry ...
//
// Children with other tags are passed over; a child whose "jid" is missing
// or is no JID is passed over without a message. The readers borrow the
// children: they must outlive the cursor.
#ifndef FERRULE_FERROBASE_SRC_STANZA_CHILD_READERS_H
#define FERRULE_FERROBASE_SRC_STANZA_CHILD_READERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::stanza {

/// A position among the children of one node.
class ChildCursor {
 public:
  ChildCursor() = default;
  explicit ChildCursor(std::span<const binary::NodeRef> children) noexcept : children_(children) {}
  /// Over `node`'s children; empty when its content is no child list.
  [[nodiscard]] static ChildCursor over(const binary::NodeRef& node) noexcept;

  /// The next child tagged `tag` (moving past it), or null at the end.
  [[nodiscard]] const binary::NodeRef* next_tagged(std::string_view tag) noexcept;
  /// The next child with `tag` that carries a valid "jid", with that JID.
  [[nodiscard]] std::optional<std::pair<const binary::NodeRef*, binary::Jid>> next_with_jid(
      std::string_view tag);

 private:
  std::span<const binary::NodeRef> children_;
  std::size_t position_ = 0;
};

}  // namespace ferrule::ferrobase::stanza

namespace ferrule::ferrobase::stanza::node {

/// The "jid" of the next child tagged `tag` (used with "to" and "group").
[[nodiscard]] std::optional<binary::Jid> next_child_jid(ChildCursor& cursor, std::string_view tag);

}  // namespace ferrule::ferrobase::stanza::node

namespace ferrule::ferrobase::stanza::receipt {

/// One person listed under a receipt's <participants>.
struct ReceiptUserEntry {
  binary::Jid jid;
  /// "t"; none when absent or not an unsigned decimal.
  std::optional<std::uint64_t> timestamp;
  /// "type", kept as sent.
  std::optional<std::string> kind;
  /// "participant_pn"; none when absent or no JID.
  std::optional<binary::Jid> participant_pn;
  std::optional<std::string> participant_username;
  friend bool operator==(const ReceiptUserEntry&, const ReceiptUserEntry&) = default;
};

/// The next <user> with a valid "jid".
[[nodiscard]] std::optional<ReceiptUserEntry> next_user_entry(ChildCursor& cursor);

/// The values of one attribute over the <item> children of a receipt's
/// <list>: items without it and other children are passed over.
class ItemAttrValues {
 public:
  ItemAttrValues(std::span<const binary::NodeRef> children, std::string_view key) noexcept
      : cursor_(children), key_(key) {}
  /// The next value as text (a JID formatted), or none at the end.
  [[nodiscard]] std::optional<std::string> next();

 private:
  ChildCursor cursor_;
  std::string_view key_;
};

/// ItemAttrValues over `children` for `key` ("id" or "server_id").
[[nodiscard]] inline ItemAttrValues item_attr_values(std::span<const binary::NodeRef> children,
                                                     std::string_view key) {
  return ItemAttrValues(children, key);
}

}  // namespace ferrule::ferrobase::stanza::receipt

#endif  // FERRULE_FERROBASE_SRC_STANZA_CHILD_READERS_H
