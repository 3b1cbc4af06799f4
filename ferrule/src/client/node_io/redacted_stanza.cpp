#include "ferrule/src/client/node_io/redacted_stanza.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace ferrule::client::node_io {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Node;

namespace {

/// Attributes whose values identify the stanza and its kind, never a
/// person, device or secret.
constexpr std::array<std::string_view, 4> kShownValues = {"id", "type", "xmlns", "class"};

bool shows_value(std::string_view key) {
  for (const auto shown : kShownValues) {
    if (key == shown) return true;
  }
  return false;
}

void append_node(std::string& out, const Node& node, std::size_t depth) {
  out += '<';
  out += node.tag.view();
  for (const auto& attr : node.attrs) {
    out += ' ';
    out += attr.key.view();
    const auto* text = attr.value.string();
    if (text != nullptr && shows_value(attr.key.view())) {
      fmt::format_to(std::back_inserter(out), "=\"{}\"", text->view());
    } else {
      out += "=…";
    }
  }
  if (!node.content) {
    out += "/>";
    return;
  }
  out += '>';
  std::visit(
      [&](const auto& content) {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, Bytes>) {
          fmt::format_to(std::back_inserter(out), "[{} bytes]", content.size());
        } else if constexpr (std::is_same_v<Content, CompactText>) {
          fmt::format_to(std::back_inserter(out), "[text of {} bytes]", content.size());
        } else {
          if (depth >= kMaxDepth) {
            fmt::format_to(std::back_inserter(out), "[{} children]", content.size());
            return;
          }
          std::size_t written = 0;
          for (const auto& child : content) {
            if (written == kMaxChildren) {
              fmt::format_to(std::back_inserter(out), "[+{} children]", content.size() - written);
              break;
            }
            append_node(out, child, depth + 1);
            ++written;
          }
        }
      },
      *node.content);
  fmt::format_to(std::back_inserter(out), "</{}>", node.tag.view());
}

}  // namespace

std::string redacted_stanza(const Node& node) {
  std::string out;
  out.reserve(128);
  append_node(out, node, 0);
  return out;
}

}  // namespace ferrule::client::node_io
