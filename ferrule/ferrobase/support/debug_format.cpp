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

// [SECTION] builders

DebugStruct::DebugStruct(std::string_view name, bool pretty) : out_(name), pretty_(pretty) {}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value) {
  if (pretty_) {
    out_.append(has_fields_ ? "\n    " : " {\n    ").append(name).append(": ").append(debug_indent(value)).append(",");
  } else {
    out_.append(has_fields_ ? ", " : " { ").append(name).append(": ").append(value);
  }
  has_fields_ = true;
  return *this;
}

std::string DebugStruct::finish() const {
  if (!has_fields_) return out_;
  return out_ + (pretty_ ? "\n}" : " }");
}

DebugTuple::DebugTuple(std::string_view name, bool pretty) : out_(name), pretty_(pretty), named_(!name.empty()) {}

DebugTuple& DebugTuple::field(std::string_view value) {
  if (pretty_) {
    out_.append(has_fields_ ? "\n    " : "(\n    ").append(debug_indent(value)).append(",");
  } else {
    out_.append(has_fields_ ? ", " : "(").append(value);
  }
  has_fields_ = true;
  return *this;
}

std::string DebugTuple::finish() const {
  if (!has_fields_) return named_ ? out_ : std::string("()");
  return out_ + (pretty_ ? "\n)" : ")");
}

DebugList::DebugList(bool pretty) : out_("["), pretty_(pretty) {}

DebugList& DebugList::entry(std::string_view value) {
  if (pretty_) {
    out_.append("\n    ").append(debug_indent(value)).append(",");
  } else {
    if (has_entries_) out_.append(", ");
    out_.append(value);
  }
  has_entries_ = true;
  return *this;
}

std::string DebugList::finish() const {
  if (!has_entries_) return "[]";
  return out_ + (pretty_ ? "\n]" : "]");
}

std::string debug_bytes(std::span<const std::uint8_t> bytes, bool pretty) {
  DebugList list(pretty);
  char digits[4];
  for (const auto byte : bytes) {
    const int length = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(byte));
    list.entry(std::string_view(digits, static_cast<std::size_t>(length)));
  }
  return list.finish();
}

}  // namespace ferrule::ferrobase::support
