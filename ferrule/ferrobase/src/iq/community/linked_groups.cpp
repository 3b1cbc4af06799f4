#include "ferrule/ferrobase/src/iq/community/linked_groups.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::community {

namespace {

using binary::NodeBuilder;
using groups::GroupStanzaError;

constexpr std::string_view kCommunityNamespace = "w:g2";

GroupStanzaError child_not_found(std::string_view tag) {
  return GroupStanzaError::text("<" + std::string(tag) + "> child not found");
}

GroupResult<LinkedGroupResult> read_linked_group(const NodeRef& entry) {
  const auto jid_text = entry.attr_text("jid");
  if (!jid_text) return std::unexpected(GroupStanzaError::text("missing required attribute jid"));
  auto jid = Jid::parse(jid_text->view());
  if (!jid) return std::unexpected(GroupStanzaError::jid(std::move(jid).error()));
  LinkedGroupResult out{.group = std::move(jid).value()};
  if (const auto error = entry.attr_text("error")) {
    const auto code = groups::parse_decimal_u64(error->view());
    if (code && *code <= UINT32_MAX) out.error = static_cast<std::uint32_t>(*code);
  }
  return out;
}

// The single child of `node` when it has exactly one, tagged `tag`.
const NodeRef* only_child(const NodeRef& node, std::string_view tag) {
  const auto* children = node.children();
  if (children == nullptr || children->size() != 1 || children->front().tag.view() != tag) return nullptr;
  return &children->front();
}

bool has_no_content(const NodeRef& answer) {
  if (!answer.content) return true;
  // The codec reads an empty child list back as no content; treat both alike.
  const auto* children = answer.children();
  return children != nullptr && children->empty();
}

}  // namespace

InfoQuery build_link_groups_iq(const Jid& community, std::span<const GroupToLink> groups) {
  std::vector<Node> entries;
  entries.reserve(groups.size());
  for (const auto& entry : groups) {
    auto group = NodeBuilder("group").attr_jid("jid", entry.group);
    if (entry.hidden) group = std::move(group).children({NodeBuilder("hidden_group").build()});
    entries.push_back(std::move(group).build());
  }
  auto link = NodeBuilder("link").attr("link_type", "sub_group").children(std::move(entries)).build();
  return new_set(kCommunityNamespace, community,
                 std::vector<Node>{NodeBuilder("links").children({std::move(link)}).build()});
}

GroupResult<std::vector<LinkedGroupResult>> parse_link_groups_response(const NodeRef& answer) {
  const auto* links = answer.child_by_tag("links");
  if (links == nullptr) return std::unexpected(child_not_found("links"));
  const auto* link = links->child_by_tag("link");
  if (link == nullptr) return std::unexpected(child_not_found("link"));
  std::vector<LinkedGroupResult> out;
  const auto* entries = link->children();
  if (entries == nullptr) return out;
  for (const auto& entry : *entries) {
    if (entry.tag.view() != "group") continue;
    ORVO_TRY(result, read_linked_group(entry));
    out.push_back(std::move(result));
  }
  return out;
}

InfoQuery build_query_linked_iq(const Jid& community, const Jid& subgroup) {
  auto query = NodeBuilder("query_linked").attr("type", "sub_group").attr_jid("jid", subgroup).build();
  return new_get(kCommunityNamespace, community, std::vector<Node>{std::move(query)});
}

GroupResult<groups::GroupMetadata> parse_query_linked_response(const NodeRef& answer) {
  const auto* linked_group = answer.child_by_tag("linked_group");
  if (linked_group == nullptr) return std::unexpected(child_not_found("linked_group"));
  const auto* group = linked_group->child_by_tag("group");
  if (group == nullptr) return std::unexpected(child_not_found("group"));
  return groups::parse_group_metadata(*group);
}

InfoQuery build_join_linked_group_iq(const Jid& community, const Jid& subgroup) {
  auto join = NodeBuilder("join_linked_group").attr_jid("jid", subgroup).build();
  return new_set(kCommunityNamespace, community, std::vector<Node>{std::move(join)});
}

GroupResult<groups::JoinResponse> parse_join_linked_group_response(const Jid& subgroup, const NodeRef& answer) {
  using groups::JoinResponse;
  if (has_no_content(answer)) return JoinResponse{.kind = JoinResponse::Kind::Joined, .jid = subgroup};
  if (const auto* linked_group = only_child(answer, "linked_group")) {
    if (const auto* group = only_child(*linked_group, "group")) {
      if (const auto id = group->attr_text("id")) {
        if (auto jid = groups::group_jid_from_id(id->view())) {
          return JoinResponse{.kind = JoinResponse::Kind::Joined, .jid = std::move(jid).value()};
        }
      }
    }
  }
  return groups::parse_join_response(answer);
}

}  // namespace ferrule::ferrobase::iq::community
