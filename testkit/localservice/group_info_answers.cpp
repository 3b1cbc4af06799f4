// group_info_answers.cpp - group-info answers of the local service.
#include "testkit/localservice/group_info_answers.h"

#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/stanza_match.h"
#include "testkit/localservice/stanza_script.h"
#include "testkit/localservice/stanzas.h"

namespace testkit::localservice {

using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;

std::optional<Node> group_info_element(const PeerDirectory& directory, const Jid& group) {
  const auto* members = directory.group_members(group);
  if (members == nullptr) return std::nullopt;
  std::vector<Node> participants;
  participants.reserve(members->size());
  bool first = true;
  for (const auto& member : *members) {
    auto participant = NodeBuilder("participant").attr_jid("jid", member.to_bare());
    if (first) participant = std::move(participant).attr("type", "superadmin");
    first = false;
    participants.push_back(std::move(participant).build());
  }
  return NodeBuilder("group")
      .attr_string("id", std::string(group.user.view()))
      .attr("subject", "local test group")
      .attr_string("creation", "1700000000")
      .attr("addressing_mode", "pn")
      .attr_u64("size", members->size())
      .children(std::move(participants))
      .build();
}

void install_group_info_answers(LocalService& service, std::shared_ptr<const PeerDirectory> directory) {
  service.rules().when(
      Match::iq("get").attr("xmlns", "w:g2").child(Match::tag("query")),
      Script().reply([directory = std::move(directory)](const ReplyContext& context) -> std::vector<Node> {
        if (context.trigger == nullptr) return {};
        const auto* to = context.trigger->attrs.find("to");
        const auto* group = to != nullptr ? to->jid() : nullptr;
        std::optional<Node> element;
        if (group != nullptr) element = group_info_element(*directory, *group);
        if (!element) return {stanzas::error_for(*context.trigger, 404, "item-not-found")};
        return {stanzas::result_for(*context.trigger, {std::move(*element)})};
      }));
}

}  // namespace testkit::localservice
