#include "ferrule/ferrobase/src/iq/groups/admin_requests.h"

#include <string>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::JidServer;
using binary::NodeBuilder;

constexpr std::string_view kGroupNamespace = "w:g2";

InfoQuery set_with_child(const Jid& group, Node child) {
  return new_set(kGroupNamespace, group, std::vector<Node>{std::move(child)});
}

Node empty_node(std::string_view tag) { return NodeBuilder(tag).build(); }

}  // namespace

Node build_participant_node(const ParticipantToAdd& entry) {
  auto node = NodeBuilder("participant").attr("jid", entry.jid.to_string());
  if (entry.jid.server == JidServer::Lid && entry.phone_number) {
    node = std::move(node).attr("phone_number", entry.phone_number->to_string());
  }
  if (entry.privacy_token) {
    node = std::move(node).children({NodeBuilder("privacy").string_content_owned(hex_lower(*entry.privacy_token)).build()});
  }
  return std::move(node).build();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

InfoQuery build_add_participants_iq(const Jid& group, std::span<const ParticipantToAdd> participants) {
  std::vector<Node> children;
  children.reserve(participants.size());
  for (const auto& entry : participants) children.push_back(build_participant_node(entry));
  return set_with_child(group, NodeBuilder("add").children(std::move(children)).build());
}

InfoQuery build_participant_change_iq(const Jid& group, std::string_view action, std::span<const Jid> participants) {
  std::vector<Node> children;
  children.reserve(participants.size());
  for (const auto& jid : participants) children.push_back(NodeBuilder("participant").attr_jid("jid", jid).build());
  return set_with_child(group, NodeBuilder(action).children(std::move(children)).build());
}

InfoQuery build_lock_iq(const Jid& group, bool locked) {
  return set_with_child(group, empty_node(locked ? "locked" : "unlocked"));
}

InfoQuery build_announcement_iq(const Jid& group, bool announcement_only) {
  return set_with_child(group, empty_node(announcement_only ? "announcement" : "not_announcement"));
}

InfoQuery build_ephemeral_iq(const Jid& group, std::uint32_t expiration, std::optional<std::uint32_t> trigger) {
  if (expiration == 0) return set_with_child(group, empty_node("not_ephemeral"));
  auto node = NodeBuilder("ephemeral").attr("expiration", std::to_string(expiration));
  if (trigger && *trigger <= kMaxEphemeralTrigger) node = std::move(node).attr("trigger", std::to_string(*trigger));
  return set_with_child(group, std::move(node).build());
}

InfoQuery build_membership_approval_iq(const Jid& group, bool approval_required) {
  auto join = NodeBuilder("group_join").attr("state", approval_required ? "on" : "off").build();
  return set_with_child(group, NodeBuilder("membership_approval_mode").children({std::move(join)}).build());
}

InfoQuery build_subject_iq(const Jid& group, std::string_view subject) {
  return set_with_child(group, NodeBuilder("subject").string_content(subject).build());
}

InfoQuery build_description_iq(const Jid& group, std::string_view id, std::optional<std::string_view> previous_id,
                               std::optional<std::string_view> body) {
  auto node = NodeBuilder("description").attr("id", id);
  if (!body) node = std::move(node).attr("delete", "true");
  if (previous_id) node = std::move(node).attr("prev", *previous_id);
  if (body) node = std::move(node).children({NodeBuilder("body").string_content(*body).build()});
  return set_with_child(group, std::move(node).build());
}

InfoQuery build_leave_iq(const Jid& group) {
  auto entry = NodeBuilder("group").attr_jid("id", group).build();
  return new_set(kGroupNamespace, group_server_jid(),
                 std::vector<Node>{NodeBuilder("leave").children({std::move(entry)}).build()});
}

}  // namespace ferrule::ferrobase::iq::groups
