#include "ferrule/src/client/node_io/stanza_rules.h"

#include <charconv>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client::node_io {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

namespace {

/// The sender of `node` as a JID: a JID attribute as it is, a text one
/// parsed; none when absent or unparsable.
std::optional<Jid> sender_of(const Node& node) {
  const auto* from = node.attrs.find("from");
  if (from == nullptr) return std::nullopt;
  if (const auto* jid = from->jid()) return *jid;
  auto parsed = Jid::parse(from->string()->view());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool is_status_broadcast(const Jid& jid) {
  return jid.server == JidServer::Broadcast && jid.user.view() == "status";
}

bool has_text_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  return value && !value->view().empty();
}

}  // namespace

bool handle_on_loop(const Node& node, const LoopChoiceInputs& inputs) {
  const auto tag = node.tag.view();
  if (tag == "failure" || tag == "ib" || tag == "message" || tag == "stream:error" || tag == "success") return true;
  if (tag == "ack") return !inputs.raw_stanza_listeners && !inputs.ack_event_wanted;
  if (tag == "receipt") return !inputs.direct_acks && !inputs.raw_stanza_listeners && !inputs.receipt_event_wanted;
  if (tag == "status") return is_status_broadcast_sender(node);
  return false;
}

bool bypasses_interceptors(const Node& node) {
  const auto tag = node.tag.view();
  if (tag == "ack" || tag == "failure" || tag == "stream:error" || tag == "success") return true;
  if (tag != "iq") return false;
  const auto type = node.attr_str("type");
  if (!type || type->view() != "get") return false;
  const auto* children = node.children();
  if (children == nullptr) return false;
  for (const auto& child : *children) {
    if (child.tag.view() == "ping") return true;
  }
  return false;
}

bool is_status_broadcast_sender(const Node& node) {
  const auto sender = sender_of(node);
  return sender && is_status_broadcast(*sender);
}

bool needs_transport_ack(const Node& node) {
  if (!has_text_attr(node, "id") || !has_text_attr(node, "from")) return false;
  const auto tag = node.tag.view();
  if (tag == "call" || tag == "notification" || tag == "receipt") return true;
  if (tag == "status") return is_status_broadcast_sender(node);
  if (tag != "message") return false;
  const auto sender = sender_of(node);
  return sender && (sender->server == JidServer::Newsletter || is_status_broadcast(*sender));
}

std::uint64_t parse_offline_count(std::optional<std::string_view> text) {
  if (!text) return 0;
  auto digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace ferrule::client::node_io
