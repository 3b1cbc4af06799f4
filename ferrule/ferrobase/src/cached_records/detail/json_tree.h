// json_tree.h - the bounded value tree the record readers walk, and the
// compact writer they share. Private to this library.
#ifndef FERRULE_FERROBASE_SRC_CACHED_RECORDS_DETAIL_JSON_TREE_H
#define FERRULE_FERROBASE_SRC_CACHED_RECORDS_DETAIL_JSON_TREE_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/cached_records/record_json_error.h"

namespace ferrule::ferrobase::cached_records::detail {

/// Values below this depth (the top value is depth 1) are not kept: they
/// read as Kind::Deep. No record nests that far.
inline constexpr std::size_t kMaxKeptDepth = 5;
/// The most values one text may make the reader keep.
inline constexpr std::size_t kMaxKeptValues = 600'000;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object, Deep };
  Kind kind = Kind::Null;
  bool flag = false;
  std::uint64_t number = 0;  ///< Unsigned: the value; Negative: its two's complement bits
  std::string text;          ///< String
  std::vector<JsonValue> items;   ///< Array elements, or Object member values
  std::vector<std::string> keys;  ///< Object member names, parallel to `items` (repeats kept)
};

/// Parses exactly one JSON value (blanks around it allowed). Fails with
/// Syntax (the parser's text, with its position) or Limit.
[[nodiscard]] std::expected<JsonValue, RecordJsonError> parse_tree(std::string_view text);

/// "integer 5", "string \"x\"", "sequence", "map", ... for error texts.
[[nodiscard]] std::string describe(const JsonValue& value);

/// Field readers: each fails with "invalid <field>: invalid type: <found>,
/// expected <what>" (Shape) or "invalid <field>: invalid value: <found>,
/// expected <what>" (Value, a number out of range).
[[nodiscard]] std::expected<std::uint64_t, RecordJsonError> read_unsigned(const JsonValue& value, std::string_view field,
                                                                          std::uint64_t max);
[[nodiscard]] std::expected<std::int64_t, RecordJsonError> read_signed(const JsonValue& value, std::string_view field);
[[nodiscard]] std::expected<bool, RecordJsonError> read_bool(const JsonValue& value, std::string_view field);
/// A string of at most `max_bytes`.
[[nodiscard]] std::expected<std::string, RecordJsonError> read_string(const JsonValue& value, std::string_view field,
                                                                      std::size_t max_bytes);

/// One key of a record, in written order.
struct FieldSpec {
  std::string_view name;
  /// Required in the object form.
  bool required_in_object = true;
  /// Required in the array form (the array may stop before the first
  /// field that is not).
  bool required_in_array = true;
};

/// The record's fields, each the member (object form) or element (array
/// form) that holds it, or null when absent. Fails on a value that is
/// neither object nor array, an array of the wrong length, a repeated or
/// missing key.
[[nodiscard]] std::expected<std::vector<const JsonValue*>, RecordJsonError> record_fields(
    const JsonValue& value, std::string_view record_name, std::span<const FieldSpec> fields);

/// Whether the field is absent or null.
[[nodiscard]] inline bool absent_or_null(const JsonValue* value) noexcept {
  return value == nullptr || value->kind == JsonValue::Kind::Null;
}

/// Appends `text` as a JSON string; fails (Encoding) when it is not UTF-8.
[[nodiscard]] std::expected<void, RecordJsonError> append_string(std::string& out, std::string_view text,
                                                                 std::string_view field);
void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

}  // namespace ferrule::ferrobase::cached_records::detail

#endif  // FERRULE_FERROBASE_SRC_CACHED_RECORDS_DETAIL_JSON_TREE_H
