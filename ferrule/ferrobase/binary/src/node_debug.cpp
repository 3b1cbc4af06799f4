#include "ferrule/ferrobase/binary/src/node_debug.h"

#include <string_view>
#include <variant>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::ferrobase::binary {
namespace {

using ferrule::ferrobase::support::debug_bytes;
using ferrule::ferrobase::support::debug_number;
using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::DebugList;
using ferrule::ferrobase::support::DebugStruct;
using ferrule::ferrobase::support::DebugTuple;
using ferrule::ferrobase::support::Overload;

std::string jid_record(std::string_view type_name, std::string_view user, JidServer server, std::uint8_t agent,
                       std::uint16_t device, std::uint16_t integrator, bool pretty) {
  return DebugStruct(type_name, pretty)
      .field("user", debug_quoted(user))
      .field("server", debug_string(server))
      .field("agent", debug_number(agent))
      .field("device", debug_number(device))
      .field("integrator", debug_number(integrator))
      .finish();
}

std::string attr_pair(std::string_view key, const std::string& value, bool pretty) {
  return DebugTuple("", pretty).field(debug_quoted(key)).field(value).finish();
}

template <class Pairs>
std::string attr_list(const Pairs& pairs, bool pretty) {
  DebugList list(pretty);
  for (const auto& pair : pairs) list.entry(attr_pair(pair.key.view(), debug_string(pair.value, pretty), pretty));
  return DebugTuple("Attrs", pretty).field(list.finish()).finish();
}

template <class Children>
std::string child_list(const Children& children, bool pretty) {
  DebugList list(pretty);
  for (const auto& child : children) list.entry(debug_string(child, pretty));
  return DebugTuple("Nodes", pretty).field(list.finish()).finish();
}

template <class Content>
std::string node_record(std::string_view type_name, std::string_view tag, const std::string& attrs,
                        const std::optional<Content>& content, bool pretty) {
  const std::string content_form =
      content ? DebugTuple("Some", pretty).field(debug_string(*content, pretty)).finish() : std::string("None");
  return DebugStruct(type_name, pretty)
      .field("tag", debug_quoted(tag))
      .field("attrs", attrs)
      .field("content", content_form)
      .finish();
}

}  // namespace

std::string debug_string(JidServer server) {
  const auto name = jid::server_name(server);
  if (!name.empty()) return std::string(name);
  return DebugTuple("JidServer").field(debug_number(static_cast<unsigned>(server))).finish();
}

std::string debug_string(const Jid& jid, bool pretty) {
  return jid_record("Jid", jid.user.view(), jid.server, jid.agent, jid.device, jid.integrator, pretty);
}

std::string debug_string(const JidRef& jid, bool pretty) {
  return jid_record("JidRef", jid.user.view(), jid.server, jid.agent, jid.device, jid.integrator, pretty);
}

std::string debug_string(const AttrValue& value, bool pretty) {
  if (const auto* text = value.string()) return DebugTuple("String", pretty).field(debug_quoted(text->view())).finish();
  return DebugTuple("Jid", pretty).field(debug_string(*value.jid(), pretty)).finish();
}

std::string debug_string(const AttrValueRef& value, bool pretty) {
  if (const auto* text = value.string()) return DebugTuple("String", pretty).field(debug_quoted(text->view())).finish();
  return DebugTuple("Jid", pretty).field(debug_string(*value.jid(), pretty)).finish();
}

std::string debug_string(const Attrs& attrs, bool pretty) { return attr_list(attrs.items(), pretty); }

std::string debug_string(std::span<const AttrRef> attrs, bool pretty) { return attr_list(attrs, pretty); }

std::string debug_string(const NodeContent& content, bool pretty) {
  return std::visit(Overload{
                        [&](const Bytes& bytes) { return DebugTuple("Bytes", pretty).field(debug_bytes(bytes, pretty)).finish(); },
                        [&](const CompactText& text) {
                          return DebugTuple("String", pretty).field(debug_quoted(text.view())).finish();
                        },
                        [&](const std::vector<Node>& children) { return child_list(children, pretty); },
                    },
                    content);
}

std::string debug_string(const NodeContentRef& content, bool pretty) {
  return std::visit(Overload{
                        [&](const ByteView& bytes) { return DebugTuple("Bytes", pretty).field(debug_bytes(bytes, pretty)).finish(); },
                        [&](const TextRef& text) {
                          return DebugTuple("String", pretty).field(debug_quoted(text.view())).finish();
                        },
                        [&](const std::vector<NodeRef>& children) { return child_list(children, pretty); },
                    },
                    content);
}

std::string debug_string(const Node& node, bool pretty) {
  return node_record("Node", node.tag.view(), debug_string(node.attrs, pretty), node.content, pretty);
}

std::string debug_string(const NodeRef& node, bool pretty) {
  return node_record("NodeRef", node.tag.view(), debug_string(std::span<const AttrRef>(node.attrs), pretty),
                     node.content, pretty);
}

}  // namespace ferrule::ferrobase::binary
