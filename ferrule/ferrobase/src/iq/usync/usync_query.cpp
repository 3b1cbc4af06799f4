// usync_query.cpp - the <usync> request of a usync query.
#include "ferrule/ferrobase/src/iq/usync/usync_query.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using binary::NodeBuilder;

Node empty_node(std::string_view tag) { return NodeBuilder(tag).build(); }

Node query_child(const UsyncProtocol& protocol) {
  const auto tag = to_text(protocol.tag);
  switch (protocol.tag) {
    case UsyncProtocolResultTag::Contact:
      if (protocol.contact_lid_addressing) return NodeBuilder(tag).attr("addressing_mode", "lid").build();
      return empty_node(tag);
    case UsyncProtocolResultTag::Devices:
      return NodeBuilder(tag).attr("version", "2").build();
    case UsyncProtocolResultTag::Business:
      return NodeBuilder(tag).children({empty_node("verified_name")}).build();
    case UsyncProtocolResultTag::Bot:
      return NodeBuilder(tag).children({NodeBuilder("profile").attr("v", "1").build()}).build();
    case UsyncProtocolResultTag::Feature: {
      std::vector<Node> features;
      features.reserve(protocol.features.size());
      for (const auto feature : protocol.features) features.push_back(empty_node(to_text(feature)));
      return NodeBuilder(tag).children(std::move(features)).build();
    }
    case UsyncProtocolResultTag::Status:
    case UsyncProtocolResultTag::TextStatus:
    case UsyncProtocolResultTag::DisappearingMode:
    case UsyncProtocolResultTag::Picture:
    case UsyncProtocolResultTag::Lid:
    case UsyncProtocolResultTag::Username:
      break;
  }
  return empty_node(tag);
}

std::optional<Node> contact_child(const UsyncUser& user) {
  if (user.phone) return NodeBuilder("contact").string_content(*user.phone).build();
  if (user.username) {
    auto builder = NodeBuilder("contact").attr("username", *user.username);
    if (user.pin) builder = std::move(builder).attr("pin", *user.pin);
    if (user.known_lid) builder = std::move(builder).attr_jid("lid", *user.known_lid);
    return std::move(builder).build();
  }
  if (user.contact_type) return NodeBuilder("contact").attr("type", *user.contact_type).build();
  return std::nullopt;
}

std::optional<Node> devices_child(const UsyncUser& user) {
  if (!user.device_sync || !user.device_sync->has_any()) return std::nullopt;
  const auto& sync = *user.device_sync;
  auto builder = NodeBuilder("devices");
  if (sync.device_hash) builder = std::move(builder).attr("device_hash", *sync.device_hash);
  if (sync.ts) builder = std::move(builder).attr("ts", std::to_string(*sync.ts));
  if (sync.expected_ts) builder = std::move(builder).attr("expected_ts", std::to_string(*sync.expected_ts));
  return std::move(builder).build();
}

std::optional<Node> user_child(const UsyncProtocol& protocol, const UsyncUser& user) {
  switch (protocol.tag) {
    case UsyncProtocolResultTag::Contact:
      return contact_child(user);
    case UsyncProtocolResultTag::Devices:
      return devices_child(user);
    case UsyncProtocolResultTag::Status:
      if (!user.tc_token) return std::nullopt;
      return NodeBuilder("tctoken").bytes(*user.tc_token).build();
    case UsyncProtocolResultTag::Lid:
      if (!user.known_lid) return std::nullopt;
      return NodeBuilder("lid").attr_jid("jid", *user.known_lid).build();
    case UsyncProtocolResultTag::Bot: {
      auto profile = NodeBuilder("profile");
      if (user.persona_id) profile = std::move(profile).attr("persona_id", *user.persona_id);
      return NodeBuilder("bot").children({std::move(profile).build()}).build();
    }
    case UsyncProtocolResultTag::TextStatus:
    case UsyncProtocolResultTag::DisappearingMode:
    case UsyncProtocolResultTag::Business:
    case UsyncProtocolResultTag::Picture:
    case UsyncProtocolResultTag::Username:
    case UsyncProtocolResultTag::Feature:
      break;
  }
  return std::nullopt;
}

Node user_node(const std::vector<UsyncProtocol>& protocols, const UsyncUser& user) {
  auto builder = NodeBuilder("user");
  if (user.jid) builder = std::move(builder).attr_jid("jid", *user.jid);
  if (user.pn_jid) builder = std::move(builder).attr_jid("pn_jid", *user.pn_jid);
  return std::move(builder).children(user_protocol_children(protocols, user)).build();
}

}  // namespace

std::string_view to_text(UsyncMode mode) noexcept {
  switch (mode) {
    case UsyncMode::Query: return "query";
    case UsyncMode::Full: return "full";
    case UsyncMode::Delta: return "delta";
  }
  return "query";
}

std::string_view to_text(UsyncContext context) noexcept {
  switch (context) {
    case UsyncContext::Interactive: return "interactive";
    case UsyncContext::Background: return "background";
    case UsyncContext::Message: return "message";
    case UsyncContext::Voip: return "voip";
  }
  return "interactive";
}

std::vector<Node> user_protocol_children(const std::vector<UsyncProtocol>& protocols, const UsyncUser& user) {
  std::vector<Node> children;
  for (const auto& protocol : protocols) {
    if (auto child = user_child(protocol, user)) children.push_back(std::move(*child));
  }
  return children;
}

InfoQuery build_query_node(const UsyncQuery& query, std::string_view sid) {
  std::vector<Node> protocols;
  protocols.reserve(query.protocols.size());
  for (const auto& protocol : query.protocols) protocols.push_back(query_child(protocol));
  std::vector<Node> users;
  users.reserve(query.users.size());
  for (const auto& user : query.users) users.push_back(user_node(query.protocols, user));
  auto usync = NodeBuilder("usync")
                   .attr("sid", sid)
                   .attr("mode", to_text(query.mode))
                   .attr("context", to_text(query.context))
                   .attr("index", "0")
                   .attr("last", "true")
                   .children({NodeBuilder("query").children(std::move(protocols)).build(),
                              NodeBuilder("list").children(std::move(users)).build()})
                   .build();
  return new_get("usync", server_jid(), std::vector<Node>{std::move(usync)});
}

}  // namespace ferrule::ferrobase::iq::usync
