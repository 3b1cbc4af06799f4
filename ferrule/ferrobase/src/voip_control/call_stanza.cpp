#include "ferrule/ferrobase/src/voip_control/call_stanza.h"

#include "ferrule/ferrobase/src/voip_control/call_action.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using binary::Jid;
using binary::Node;

/// Absent: none; present and a JID: the JID; present and not a JID: an
/// unexpected (empty) marker.
std::expected<std::optional<Jid>, std::monostate> optional_jid_attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::optional<Jid>{};
  if (const Jid* jid = value->jid()) return std::optional<Jid>{*jid};
  auto parsed = Jid::parse(value->string()->view());
  if (!parsed) return std::unexpected(std::monostate{});
  return std::optional<Jid>{std::move(*parsed)};
}

CallStanzaError error(std::string text) { return CallStanzaError(std::move(text)); }

}  // namespace

std::expected<std::optional<CallStanza>, CallStanzaError> CallStanza::parse(const Node& node) {
  if (node.tag != "call") return std::unexpected(error("expected <call>, got <" + node.tag.str() + ">"));
  const Node* action = call::first_action_child(node.children());
  if (action == nullptr) return std::optional<CallStanza>{};

  CallStanza parsed;
  const auto from = optional_jid_attr(node, "from");
  if (!from || !*from) return std::unexpected(error("<call> missing 'from' attribute"));
  parsed.from = **from;
  auto participant = optional_jid_attr(node, "participant");
  if (!participant) return std::unexpected(error("<call> attrs: invalid 'participant'"));
  parsed.participant = std::move(*participant);

  const std::string tag = action->tag.str();
  parsed.action.kind = *stanza::call::action_from_tag(tag);
  const auto* call_id = action->attrs.find("call-id");
  if (call_id == nullptr) return std::unexpected(error("<" + tag + "> missing 'call-id'"));
  parsed.action.call_id = call_id->to_string();
  const auto creator = optional_jid_attr(*action, "call-creator");
  if (!creator || !*creator) return std::unexpected(error("<" + tag + "> missing 'call-creator'"));
  parsed.action.creator = **creator;

  if (parsed.action.kind == stanza::CallActionTag::Offer) {
    parsed.action.offer_body = parse_call_offer_body(node, *action, parsed.participant, parsed.from);
    if (!parsed.action.offer_body) return std::unexpected(error("<offer> carries no usable call key"));
  }
  return std::optional<CallStanza>{std::move(parsed)};
}

}  // namespace ferrule::ferrobase::voip_control
