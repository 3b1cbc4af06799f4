// group_summary.h - the short entries of a list of groups or communities:
// JID, subject, size and the place in a community, without members or
// settings.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_SUMMARY_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_SUMMARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {

/// One group or community of a list.
struct GroupSummary {
  binary::Jid id;
  std::optional<std::string> subject;
  /// At most 19,999.
  std::optional<std::uint32_t> size;
  bool is_parent = false;
  std::optional<binary::Jid> linked_parent;
  bool default_sub_group = false;
  bool general_chat = false;

  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

/// One <group> or <community> entry. Unlike the full group record, a
/// <linked_parent> without a valid "jid" fails the entry (MissingAttr or Jid
/// of the node codec).
[[nodiscard]] GroupResult<GroupSummary> parse_group_summary(const binary::NodeRef& element);

/// A <groups> element's <group> children or a <communities> element's
/// <community> children, in order; other children are skipped. The first
/// malformed entry fails the whole list.
[[nodiscard]] GroupResult<std::vector<GroupSummary>> parse_group_list(const binary::NodeRef& element);

/// The entries of one part of a participating answer: `node` itself when it
/// is tagged `container`, else its first `container` child, read by
/// parse_group_list; else `node`'s direct `item` children. Neither fails with
/// "missing <{container}> or direct <{item}> participating result".
[[nodiscard]] GroupResult<std::vector<GroupSummary>> parse_participating_part(const binary::NodeRef& node,
                                                                              std::string_view container,
                                                                              std::string_view item);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_SUMMARY_H
