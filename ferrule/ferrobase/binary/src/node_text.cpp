#include "ferrule/ferrobase/binary/src/node_text.h"

#include <algorithm>
#include <span>
#include <type_traits>
#include <variant>

#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferrobase::binary {
namespace {

/// Whether valid UTF-8 `bytes` hold a C0 control, DEL or a C1 control
/// (U+0080..U+009F, encoded as 0xC2 0x80..0x9F).
bool nt_has_control_character(ByteView bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < bytes.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9F) return true;
  }
  return false;
}

std::string nt_size_note(std::size_t count) { return "<!-- " + std::to_string(count) + " bytes -->"; }

void nt_append_value(std::string& out, const AttrValue& value) {
  if (const auto* text = value.string()) {
    out += text->view();
  } else {
    value.jid()->append_to(out);
  }
}

/// The attributes in ascending byte order of their keys; a key that occurs
/// twice is written twice, both times with its first value.
void nt_append_attributes(std::string& out, const Attrs& attrs) {
  std::vector<std::string_view> keys;
  keys.reserve(attrs.size());
  for (const auto& attr : attrs) keys.push_back(attr.key.view());
  // std::string_view compares its characters as unsigned bytes, the shorter
  // first on a common prefix.
  std::ranges::stable_sort(keys);
  for (const auto key : keys) {
    const AttrValue* value = attrs.find(key);
    out += ' ';
    out += key;
    out += "=\"";
    nt_append_value(out, *value);
    out += '"';
  }
}

void nt_push_split_lines(std::vector<std::string>& out, std::string_view text) { text_lines::push(out, text, true); }

}  // namespace

// [SECTION] content lines

void text_lines::push(std::vector<std::string>& out, std::string_view text, bool split) {
  if (split) {
    std::size_t start = 0;
    while (true) {
      const auto end = text.find('\n', start);
      if (end == std::string_view::npos) {
        out.emplace_back(text.substr(start));
        return;
      }
      out.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  out.push_back(std::move(line));
}

void text_to_lines(std::vector<std::string>& out, ByteView bytes, bool split) {
  if (!support::is_valid_utf8(bytes) || nt_has_control_character(bytes)) {
    out.push_back(nt_size_note(bytes.size()));
    return;
  }
  text_lines::push(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), split);
}

std::vector<std::string> node_content_lines(const Node& node, bool split) {
  std::vector<std::string> lines;
  if (!node.content) return lines;
  std::visit(
      [&](const auto& content) {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, Bytes>) {
          text_to_lines(lines, content, split);
        } else if constexpr (std::is_same_v<Content, CompactText>) {
          text_lines::push(lines, content.view(), split);
        } else {
          for (const auto& child : content) nt_push_split_lines(lines, node_text(child));
        }
      },
      *node.content);
  return lines;
}

// [SECTION] text form

void write_node_text(std::string& out, const Node& node) {
  out += '<';
  out += node.tag.view();
  nt_append_attributes(out, node.attrs);
  const auto lines = node_content_lines(node, /*split=*/false);
  if (lines.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& line : lines) out += line;
  out += "</";
  out += node.tag.view();
  out += '>';
}

std::string node_text(const Node& node) {
  std::string out;
  write_node_text(out, node);
  return out;
}

std::vector<std::string> node_lines(const Node& node) {
  std::vector<std::string> lines;
  text_lines::push(lines, node_text(node), /*split=*/true);
  return lines;
}

}  // namespace ferrule::ferrobase::binary
