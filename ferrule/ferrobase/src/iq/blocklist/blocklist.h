// blocklist.h - the account's blocklist on the server: the <item> of a block
// or unblock request, the request itself, and the reading of the list the
// server returns.
#ifndef FERRULE_FERROBASE_SRC_IQ_BLOCKLIST_BLOCKLIST_H
#define FERRULE_FERROBASE_SRC_IQ_BLOCKLIST_BLOCKLIST_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::blocklist {

/// Written as "block" or "unblock".
enum class BlocklistAction : std::uint8_t { Block, Unblock };

[[nodiscard]] std::string_view to_text(BlocklistAction action) noexcept;

/// One change to send.
struct BlocklistChange {
  Jid jid;
  BlocklistAction action = BlocklistAction::Block;
  /// The contact's phone-number JID when `jid` is its LID.
  std::optional<Jid> pn_jid;
};

/// One blocked contact as the server lists it.
struct BlocklistEntry {
  Jid jid;
  /// The "t" attribute: when it was blocked, as the server sent it.
  std::optional<std::uint64_t> t;
  friend bool operator==(const BlocklistEntry&, const BlocklistEntry&) = default;
};

/// Why one <item> was refused; message() is the fixed text.
class BlocklistItemError {
 public:
  enum class Kind : std::uint8_t {
    /// "expected <item>, got <{tag}>"
    WrongTag,
    /// "missing required attribute 'jid'" (absent or not a JID)
    MissingJid,
  };

  [[nodiscard]] static BlocklistItemError wrong_tag(std::string_view tag);
  [[nodiscard]] static BlocklistItemError missing_jid();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const { return text_; }
  /// WrongTag("<tag>") or MissingJid.
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const BlocklistItemError&, const BlocklistItemError&) = default;

 private:
  BlocklistItemError(Kind kind, std::string text, std::string tag)
      : kind_(kind), text_(std::move(text)), tag_(std::move(tag)) {}

  Kind kind_;
  std::string text_;
  std::string tag_;
};

/// Most entries read from one answer; a longer list is cut there and says so
/// in its warnings.
inline constexpr std::size_t kMaxEntries = 100'000;

/// <item jid action [pn_jid]/>, attributes in this order, no content.
[[nodiscard]] Node item_node(const BlocklistChange& change);

/// The request that applies `change`: a "set" in namespace "blocklist" to
/// the server whose content is item_node(change).
[[nodiscard]] InfoQuery build_change_iq(const BlocklistChange& change);

/// The request for the whole list: a "get" in namespace "blocklist" to the
/// server, without content.
[[nodiscard]] InfoQuery build_list_iq();

/// Reads one <item>: its "jid" (required) and "t" (absent when it is no
/// unsigned decimal).
[[nodiscard]] std::expected<BlocklistEntry, BlocklistItemError> parse_item(const binary::NodeRef& item);

/// The entries of a blocklist answer and what to log about it.
struct BlocklistItems {
  /// In the server's order.
  std::vector<BlocklistEntry> entries;
  /// "Failed to parse blocklist entry: <error>" per refused item (and a note
  /// when the list was cut at kMaxEntries); the caller logs them at warn
  /// under the target "blocklist".
  std::vector<std::string> warnings;
};

/// Reads every <item> of the answer's first <list> child, or of the answer
/// itself when it has none. Never fails: refused items are left out with a
/// warning, other children are ignored.
[[nodiscard]] BlocklistItems parse_items(const binary::NodeRef& response);
[[nodiscard]] BlocklistItems parse_items(const Node& response);

}  // namespace ferrule::ferrobase::iq::blocklist

#endif  // FERRULE_FERROBASE_SRC_IQ_BLOCKLIST_BLOCKLIST_H
