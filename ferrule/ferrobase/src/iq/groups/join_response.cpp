#include "ferrule/ferrobase/src/iq/groups/join_response.h"

#include <array>
#include <string_view>
#include <utility>

namespace ferrule::ferrobase::iq::groups {

namespace {

constexpr std::array<std::pair<std::string_view, JoinResponse::Kind>, 3> kOutcomeTags = {{
    {"group", JoinResponse::Kind::Joined},
    {"community", JoinResponse::Kind::Joined},
    {"membership_approval_request", JoinResponse::Kind::PendingApproval},
}};

}  // namespace

GroupResult<JoinResponse> parse_join_response(const binary::NodeRef& answer) {
  for (const auto& [tag, kind] : kOutcomeTags) {
    const auto* child = answer.child_by_tag(tag);
    if (child == nullptr) continue;
    const auto jid_text = child->attr_text("jid");
    if (!jid_text) return std::unexpected(GroupStanzaError::text("missing required attribute jid"));
    auto jid = binary::Jid::parse(jid_text->view());
    if (!jid) return std::unexpected(GroupStanzaError::invalid_group_jid(std::move(jid).error()));
    return JoinResponse{.kind = kind, .jid = std::move(jid).value()};
  }
  return std::unexpected(
      GroupStanzaError::text("expected <group>, <community>, or <membership_approval_request> in join response"));
}

}  // namespace ferrule::ferrobase::iq::groups
