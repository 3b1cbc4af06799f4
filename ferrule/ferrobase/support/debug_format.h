// debug_format.h - the debug forms of values in error texts and logs, one
// way for the whole program:
//
//   debug_quoted("a\"b\n")                      -> "a\"b\n" (quotes escaped)
//   debug_optional(std::optional<int>{})        -> None
//   debug_optional(std::optional<int>{7}, ...)  -> Some(7)
//   debug_tuple("Validation", "\"bad\"")        -> Validation("bad")
//   debug_tuple("Validation", "\"bad\"", true)  -> Validation(\n    "bad",\n)
//
// Texts are quoted with quotes, backslashes, \n, \r, \t and \0 escaped and
// other control characters written as \u{1f}, so a debug form is always one
// line of printable text (unless `pretty` asks for several).
#ifndef FERRULE_FERROBASE_SUPPORT_DEBUG_FORMAT_H
#define FERRULE_FERROBASE_SUPPORT_DEBUG_FORMAT_H

#include <optional>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::support {

/// Appends `text` in double quotes, escaped, to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

/// `text` in double quotes, escaped.
[[nodiscard]] std::string debug_quoted(std::string_view text);

/// `Name(field)`; pretty: `Name(` newline, the field indented by four
/// spaces with a trailing comma, newline, `)`. A nested pretty field keeps
/// its own line breaks, indented one more level.
[[nodiscard]] std::string debug_tuple(std::string_view name, std::string_view field, bool pretty = false);

/// Indents every line of `text` after the first by four spaces.
[[nodiscard]] std::string debug_indent(std::string_view text);

/// `None`, or `Some(` the debug form of the value `)`; `form` turns the value
/// into its debug form.
template <class T, class Form>
[[nodiscard]] std::string debug_optional(const std::optional<T>& value, Form&& form) {
  if (!value) return "None";
  return "Some(" + std::string(form(*value)) + ")";
}

/// `None` or `Some("text")`.
[[nodiscard]] inline std::string debug_optional(const std::optional<std::string>& value) {
  return debug_optional(value, [](const std::string& text) { return debug_quoted(text); });
}

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_DEBUG_FORMAT_H
