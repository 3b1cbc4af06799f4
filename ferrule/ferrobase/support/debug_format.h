// debug_format.h - the debug forms of values in error texts and logs, one
// way for the whole program:
//
//   debug_quoted("a\"b\n")                      -> "a\"b\n" (quotes escaped)
//   debug_optional(std::optional<int>{})        -> None
//   debug_optional(std::optional<int>{7}, ...)  -> Some(7)
//   debug_tuple("Validation", "\"bad\"")        -> Validation("bad")
//   debug_tuple("Validation", "\"bad\"", true)  -> Validation(\n    "bad",\n)
//   DebugStruct("Cut").field("at", "3").finish() -> Cut { at: 3 }
//   DebugTuple("Pair").field("1").field("2").finish() -> Pair(1, 2)
//   DebugTuple("").field("1").field("2").finish()     -> (1, 2)
//   DebugList().entry("1").entry("2").finish()        -> [1, 2]
//   debug_bytes({1, 255})                       -> [1, 255]
//
// The general rules: a record is its name, then its fields as `name: value`
// between "{ " and " }"; a variant with unnamed fields is its name and the
// values in parentheses (a plain tuple has no name); a list is in square
// brackets; every separator is ", "; a variant or record without fields is
// its bare name; numbers are decimal. The builders take values that are
// already in their debug form, so forms nest by composition.
//
// Texts are quoted with quotes, backslashes, \n, \r, \t and \0 escaped and
// other control characters written as \u{1f}, so a debug form is always one
// line of printable text (unless `pretty` asks for several: then every field
// or entry sits on its own line, indented by four spaces and followed by a
// comma, and nested pretty forms are indented one more level).
#ifndef FERRULE_FERROBASE_SUPPORT_DEBUG_FORMAT_H
#define FERRULE_FERROBASE_SUPPORT_DEBUG_FORMAT_H

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

/// A number in decimal.
template <std::integral T>
[[nodiscard]] std::string debug_number(T value) {
  if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else {
    return std::to_string(value);
  }
}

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

/// A record: `Name { a: 1, b: "x" }`, or the bare name without fields.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name, bool pretty = false);

  /// Adds a field whose value is already in its debug form.
  DebugStruct& field(std::string_view name, std::string_view value);
  /// The finished form.
  [[nodiscard]] std::string finish() const;

 private:
  std::string out_;
  bool pretty_;
  bool has_fields_ = false;
};

/// A variant with unnamed fields, `Name(a, b)`, or with an empty name a plain
/// tuple `(a, b)`; a named variant without fields is its bare name, an
/// unnamed one `()`.
class DebugTuple {
 public:
  explicit DebugTuple(std::string_view name, bool pretty = false);

  /// Adds a field already in its debug form.
  DebugTuple& field(std::string_view value);
  /// The finished form.
  [[nodiscard]] std::string finish() const;

 private:
  std::string out_;
  bool pretty_;
  bool named_;
  bool has_fields_ = false;
};

/// A list: `[a, b]`, `[]` when empty.
class DebugList {
 public:
  explicit DebugList(bool pretty = false);

  /// Adds an entry already in its debug form.
  DebugList& entry(std::string_view value);
  /// The finished form.
  [[nodiscard]] std::string finish() const;

 private:
  std::string out_;
  bool pretty_;
  bool has_entries_ = false;
};

/// The list of `items`, each turned into its debug form by `form`.
template <class Range, class Form>
[[nodiscard]] std::string debug_list(const Range& items, Form&& form, bool pretty = false) {
  DebugList list(pretty);
  for (const auto& item : items) list.entry(form(item));
  return list.finish();
}

/// Bytes as a list of decimal numbers: `[0, 17, 255]`.
[[nodiscard]] std::string debug_bytes(std::span<const std::uint8_t> bytes, bool pretty = false);

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_DEBUG_FORMAT_H
