#include "ferrule/ferrobase/src/iq/groups/group_summary.h"

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::NodeRef;

// The summaries of `nodes` tagged `item`, in order; the first failure wins.
GroupResult<std::vector<GroupSummary>> collect_results(const std::vector<NodeRef>& nodes, std::string_view item) {
  std::vector<GroupSummary> out;
  for (const auto& node : nodes) {
    if (node.tag.view() != item) continue;
    ORVO_TRY(summary, parse_group_summary(node));
    out.push_back(std::move(summary));
  }
  return out;
}

GroupResult<std::optional<binary::Jid>> read_linked_parent(const NodeRef& element) {
  const auto* linked_parent = element.child_by_tag("linked_parent");
  if (linked_parent == nullptr) return std::optional<binary::Jid>{};
  const binary::AttrParser attrs(*linked_parent);
  ORVO_TRY_MAP(jid, attrs.try_optional_jid("jid"), GroupStanzaError::binary);
  if (!jid) return std::unexpected(GroupStanzaError::binary(binary::BinaryError::missing_attr("jid")));
  return jid;
}

}  // namespace

GroupResult<GroupSummary> parse_group_summary(const NodeRef& element) {
  const auto tag = element.tag.view();
  if (tag != "group" && tag != "community") {
    return std::unexpected(GroupStanzaError::text("expected <group> or <community>, got <" + std::string(tag) + ">"));
  }
  const auto id_text = element.attr_text("id");
  if (!id_text) return std::unexpected(GroupStanzaError::text("missing required attribute id"));
  ORVO_TRY(id, group_jid_from_id(id_text->view()));
  GroupSummary out{.id = std::move(id)};
  if (const auto subject = element.attr_text("subject")) out.subject = subject->str();
  ORVO_TRY(size, read_bounded_decimal(element, "size", kMaxGroupParticipants));
  if (size) out.size = static_cast<std::uint32_t>(*size);
  if (element.children() == nullptr) return out;
  out.is_parent = element.child_by_tag("parent") != nullptr;
  ORVO_TRY(linked_parent, read_linked_parent(element));
  out.linked_parent = std::move(linked_parent);
  out.default_sub_group = element.child_by_tag("default_sub_group") != nullptr;
  out.general_chat = element.child_by_tag("general_chat") != nullptr;
  return out;
}

GroupResult<std::vector<GroupSummary>> parse_group_list(const NodeRef& element) {
  const auto tag = element.tag.view();
  std::string_view item;
  if (tag == "groups") {
    item = "group";
  } else if (tag == "communities") {
    item = "community";
  } else {
    return std::unexpected(
        GroupStanzaError::text("expected <groups> or <communities>, got <" + std::string(tag) + ">"));
  }
  const auto* children = element.children();
  if (children == nullptr) return std::vector<GroupSummary>{};
  return collect_results(*children, item);
}

GroupResult<std::vector<GroupSummary>> parse_participating_part(const NodeRef& node, std::string_view container,
                                                                std::string_view item) {
  if (node.tag.view() == container) return parse_group_list(node);
  if (const auto* wrapper = node.child_by_tag(container)) return parse_group_list(*wrapper);
  std::vector<GroupSummary> direct;
  if (const auto* children = node.children()) {
    ORVO_TRY(entries, collect_results(*children, item));
    direct = std::move(entries);
  }
  if (direct.empty()) {
    return std::unexpected(GroupStanzaError::text("missing <" + std::string(container) + "> or direct <" +
                                                  std::string(item) + "> participating result"));
  }
  return direct;
}

}  // namespace ferrule::ferrobase::iq::groups
