#include "ferrule/src/send/group/status_audience.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/edit_attribute.h"

namespace ferrule::send::group {

namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::client::context::GroupInfo;
using ferrule::ferrobase::client::context::LidToPnMap;

constexpr std::array<std::string_view, 4> kReservedTags = {"enc", "plaintext", "participants",
                                                           "device-identity"};

}  // namespace

Jid status_broadcast_jid() {
  return Jid::with_user_server("status", JidServer::Broadcast);
}

std::optional<std::string> check_status_request(const std::vector<Jid>& recipients,
                                                const std::vector<Node>& extra_nodes,
                                                const std::optional<std::string>& message_id,
                                                const ferroschema::Message& message) {
  if (recipients.empty()) return "cannot send status with no recipients";
  for (const auto& node : extra_nodes) {
    const auto tag = node.tag.view();
    if (std::ranges::find(kReservedTags, tag) != kReservedTags.end()) {
      return "extra stanza child <" + std::string(tag) + "> is reserved by the send pipeline";
    }
  }
  if (message_id) {
    if (message_id->empty()) return "status message ID must not be empty";
    if (message.has_protocol_message()) {
      const auto& protocol = message.protocol_message();
      if (protocol.has_type() && protocol.type() == ferroschema::ProtocolMessage::REVOKE &&
          protocol.has_key() && protocol.key().has_id() && protocol.key().id() == *message_id) {
        return "status revoke stanza ID must differ from the revoked message ID";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_status_recipient_servers(const std::vector<Jid>& recipients) {
  for (const auto& recipient : recipients) {
    if (recipient.server != JidServer::Pn && recipient.server != JidServer::Lid) {
      return "invalid status recipient " + recipient.to_string() +
             ": must be a user JID (PN or LID), not a group/broadcast/newsletter/hosted/etc.";
    }
  }
  return std::nullopt;
}

std::optional<GroupInfo> status_audience(const std::vector<Jid>& recipients,
                                         const std::vector<std::optional<Jid>>& lids, const Jid& own_pn,
                                         const Jid& own_lid) {
  std::vector<Jid> participants;
  LidToPnMap pairs;
  for (std::size_t i = 0; i < recipients.size() && i < lids.size(); ++i) {
    if (!lids[i]) continue;
    const Jid& lid = *lids[i];
    if (std::ranges::any_of(participants, [&](const Jid& p) { return p.user.view() == lid.user.view(); }))
      continue;
    participants.push_back(lid.to_bare());
    if (recipients[i].server == JidServer::Pn)
      pairs.emplace(std::string(lid.user.view()), recipients[i].to_bare());
  }
  if (participants.empty()) return std::nullopt;
  if (std::ranges::none_of(participants,
                           [&](const Jid& p) { return p.user.view() == own_lid.user.view(); })) {
    participants.push_back(own_lid.to_bare());
  }
  pairs.emplace(std::string(own_lid.user.view()), own_pn.to_bare());
  return GroupInfo::create(std::move(participants), ferrule::ferrobase::client::context::kLidAddressing,
                           std::move(pairs));
}

GroupRecord status_routing_record(const GroupInfo& info) {
  auto record = std::make_shared<ferrule::ferrobase::cached_records::GroupRoutingInfo>();
  record->participants = info.participants;
  record->addressing_mode = ferrule::ferrobase::cached_records::AddressingMode::Lid;
  for (const auto& entry : info.lid_to_pn_map) record->lid_to_pn_map.emplace_back(entry.lid_user, entry.pn);
  return record;
}

bool status_meta_wanted(const ferroschema::Message& message) {
  return ferrule::message::takes_status_setting(message);
}

void add_audience_entries(Node& stanza, const std::vector<Jid>& audience) {
  if (!stanza.content || !std::holds_alternative<std::vector<Node>>(*stanza.content)) {
    stanza.content = std::vector<Node>{};
  }
  auto& children = std::get<std::vector<Node>>(*stanza.content);
  auto participants =
      std::ranges::find_if(children, [](const Node& n) { return n.tag.view() == "participants"; });
  if (participants == children.end()) {
    std::vector<Node> entries;
    entries.reserve(audience.size());
    for (const auto& member : audience) entries.push_back(NodeBuilder("to").attr_jid("jid", member).build());
    children.insert(children.begin(), NodeBuilder("participants").children(std::move(entries)).build());
    return;
  }
  if (!participants->content || !std::holds_alternative<std::vector<Node>>(*participants->content)) {
    participants->content = std::vector<Node>{};
  }
  auto& entries = std::get<std::vector<Node>>(*participants->content);
  std::vector<std::string> present;
  for (const auto& entry : entries) {
    if (const auto jid = entry.attr_str("jid")) {
      if (auto parsed = Jid::parse(jid->view())) present.emplace_back(parsed->user.view());
    }
  }
  for (const auto& member : audience) {
    const auto user = member.user.view();
    if (std::ranges::find(present, user) != present.end()) continue;
    entries.push_back(NodeBuilder("to").attr_jid("jid", member).build());
    present.emplace_back(user);
  }
}

}  // namespace ferrule::send::group
