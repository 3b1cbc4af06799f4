#include "ferrule/ferrobase/src/iq/groups/create_request.h"

#include <spdlog/spdlog.h>

#include <array>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::JidServer;
using binary::NodeBuilder;

Node flag_node(std::string_view tag) { return NodeBuilder(tag).build(); }

void add_community_children(const GroupCreateOptions& options, std::vector<Node>& children) {
  if (options.linked_parent) {
    children.push_back(NodeBuilder("linked_parent").attr_jid("jid", *options.linked_parent).build());
    if (options.is_parent) {
      support::logger_for("ferrobase::iq::groups")
          ->warn(
              "GroupCreateOptions has both linked_parent={} and is_parent=true (closed={}, "
              "allow_non_admin_sub_group_creation={}, create_general_chat={}); dropping parent-only flags",
              options.linked_parent->to_string(), options.closed, options.allow_non_admin_sub_group_creation,
              options.create_general_chat);
    }
    return;
  }
  if (!options.is_parent) return;
  auto parent = NodeBuilder("parent");
  if (options.closed) parent = std::move(parent).attr("default_membership_approval_mode", "request_required");
  children.push_back(std::move(parent).build());
  if (options.allow_non_admin_sub_group_creation) children.push_back(flag_node("allow_non_admin_sub_group_creation"));
  if (options.create_general_chat) children.push_back(flag_node("create_general_chat"));
}

}  // namespace

std::string description_id_text(std::uint32_t id) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out(8, '0');
  for (std::size_t index = 8; index-- > 0; id >>= 4) out[index] = kDigits[id & 0x0f];
  return out;
}

std::vector<ParticipantToAdd> participant_entries(std::span<const ParticipantToAdd> participants) {
  std::vector<ParticipantToAdd> entries;
  entries.reserve(participants.size());
  for (const auto& entry : participants) {
    auto& sent = entries.emplace_back(
        ParticipantToAdd{.jid = entry.jid, .phone_number = std::nullopt, .privacy_token = entry.privacy_token});
    if (entry.jid.server == JidServer::Lid) sent.phone_number = entry.phone_number;
  }
  return entries;
}

Node build_create_node(const GroupCreateOptions& options, std::uint32_t description_id) {
  std::vector<Node> children;
  if (options.member_link_mode) {
    children.push_back(NodeBuilder("member_link_mode").string_content(stanza::to_text(*options.member_link_mode)).build());
  }
  if (options.member_add_mode) {
    children.push_back(NodeBuilder("member_add_mode").string_content(stanza::to_text(*options.member_add_mode)).build());
  }
  for (const auto& entry : participant_entries(options.participants)) children.push_back(build_participant_node(entry));
  if (options.ephemeral_expiration) {
    children.push_back(
        NodeBuilder("ephemeral").attr("expiration", std::to_string(*options.ephemeral_expiration)).build());
  }
  if (options.membership_approval_mode) {
    auto join = NodeBuilder("group_join").attr("state", *options.membership_approval_mode ? "on" : "off").build();
    children.push_back(NodeBuilder("membership_approval_mode").children({std::move(join)}).build());
  }
  add_community_children(options, children);
  if (options.hidden_group) children.push_back(flag_node("hidden_group"));
  if (options.description) {
    auto body = NodeBuilder("body").string_content(*options.description).build();
    children.push_back(
        NodeBuilder("description").attr("id", description_id_text(description_id)).children({std::move(body)}).build());
  }
  return NodeBuilder("create").attr("subject", options.subject).children(std::move(children)).build();
}

InfoQuery build_create_iq(const GroupCreateOptions& options, std::uint32_t description_id) {
  return new_set("w:g2", group_server_jid(), std::vector<Node>{build_create_node(options, description_id)});
}

}  // namespace ferrule::ferrobase::iq::groups
