#include "ferrule/ferrobase/support/debug_format.h"

#include <cstdio>

namespace ferrule::ferrobase::support {

void append_debug_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
          out.push_back(c);
          break;
        }
        char escaped[12];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(byte));
        out.append(escaped);
      }
    }
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

std::string debug_indent(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n') out.append("    ");
  }
  return out;
}

std::string debug_tuple(std::string_view name, std::string_view field, bool pretty) {
  std::string out(name);
  if (!pretty) {
    out.append("(").append(field).append(")");
    return out;
  }
  out.append("(\n    ").append(debug_indent(field)).append(",\n)");
  return out;
}

}  // namespace ferrule::ferrobase::support
