#include "ferrule/ferrobase/src/voip_control/relay_description.h"

#include <vector>

#include "ferrule/ferrobase/src/voip_control/call_action.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using call::text_attr;

std::optional<std::uint32_t> u32_attr(const binary::Node& node, std::string_view key) {
  const auto text = text_attr(node, key);
  return text ? call::parse_u32_text(*text) : std::nullopt;
}

}  // namespace

const binary::Node* find_relay(const binary::Node& root) {
  std::vector<const binary::Node*> pending{&root};
  while (!pending.empty()) {
    const binary::Node* node = pending.back();
    pending.pop_back();
    if (node->tag == "relay") return node;
    const auto* children = node->children();
    if (children == nullptr) continue;
    // Pushed last-first so that the first child is visited next.
    for (auto it = children->rbegin(); it != children->rend(); ++it) pending.push_back(&*it);
  }
  return nullptr;
}

RelayDescription parse_relay(const binary::Node& relay) {
  RelayDescription description;
  description.element = relay;
  description.uuid = text_attr(relay, "uuid");
  description.self_pid = u32_attr(relay, "self_pid");
  description.peer_pid = u32_attr(relay, "peer_pid");
  return description;
}

}  // namespace ferrule::ferrobase::voip_control
