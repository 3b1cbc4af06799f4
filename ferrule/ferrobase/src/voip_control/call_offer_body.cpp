#include "ferrule/ferrobase/src/voip_control/call_offer_body.h"

#include <string_view>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/src/voip_control/call_action.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using binary::Jid;
using binary::Node;

/// The first child of `node` tagged `tag`; null without children.
using call::text_attr;

/// A JID attribute: a JID value copied, a text parsed (none when it is not
/// a JID).
std::optional<Jid> jid_attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const Jid* jid = value->jid()) return *jid;
  auto parsed = Jid::parse(value->string()->view());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

/// The keys of a "destination" element: one per "to" child with a usable
/// "enc" child and a readable "jid", at most kMaxCallKeys.
std::vector<CallKey> destination_keys(const Node& destination) {
  std::vector<CallKey> keys;
  const auto* children = destination.children();
  if (children == nullptr) return keys;
  for (const auto& to : *children) {
    if (keys.size() >= kMaxCallKeys) break;
    if (to.tag != "to") continue;
    const Node* enc = child_by_tag(to, "enc");
    if (enc == nullptr) continue;
    auto key = read_call_key(*enc);
    if (!key) continue;
    auto jid = jid_attr(to, "jid");
    if (!jid) continue;
    keys.push_back(CallKey{std::move(jid), std::move(*key)});
  }
  return keys;
}

std::optional<std::vector<CallKey>> call_keys(const Node& action) {
  if (action.children() == nullptr) return std::nullopt;
  if (const Node* enc = child_by_tag(action, "enc")) {
    auto key = read_call_key(*enc);
    if (!key) return std::nullopt;
    std::vector<CallKey> keys;
    keys.push_back(CallKey{std::nullopt, std::move(*key)});
    return keys;
  }
  const Node* destination = child_by_tag(action, "destination");
  if (destination == nullptr) return std::nullopt;
  auto keys = destination_keys(*destination);
  if (keys.empty()) return std::nullopt;
  return keys;
}

CallCapability read_capability(const Node& capability, const std::optional<Jid>& participant, const Jid& sender) {
  CallCapability result;
  if (const auto ver = text_attr(capability, "ver")) result.capability_ver = call::parse_u32_text(*ver);
  if (capability.content) {
    if (const auto* bytes = std::get_if<binary::Bytes>(&*capability.content)) result.capability_bytes = *bytes;
  }
  result.peer_jid = participant.value_or(sender);
  return result;
}

}  // namespace

std::optional<stanza::EncNode> read_call_key(const Node& enc) {
  if (!enc.content) return std::nullopt;
  const auto* bytes = std::get_if<binary::Bytes>(&*enc.content);
  if (bytes == nullptr || bytes->size() > kMaxCallKeyBytes) return std::nullopt;
  return stanza::EncNode::parse(enc.as_ref());
}

std::optional<CallOfferBody> parse_call_offer_body(const Node& stanza, const Node& action,
                                                   const std::optional<Jid>& participant, const Jid& sender) {
  auto keys = call_keys(action);
  if (!keys) return std::nullopt;

  CallOfferBody body;
  body.call_keys = std::move(*keys);
  if (const Node* relay = find_relay(stanza)) body.relay_description = parse_relay(*relay);
  if (const Node* metadata = child_by_tag(action, "metadata")) {
    body.peer_abtest_bucket = text_attr(*metadata, "peer_abtest_bucket");
    body.peer_abtest_bucket_id_list = text_attr(*metadata, "peer_abtest_bucket_id_list");
  }
  if (const Node* capability = child_by_tag(action, "capability")) {
    body.capability = read_capability(*capability, participant, sender);
  }
  return body;
}

}  // namespace ferrule::ferrobase::voip_control
