#include "ferrule/ferrobase/src/cached_records/detail/json_tree.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <exception>
#include <limits>
#include <new>
#include <optional>

#include "ferrule/ferrobase/src/cached_records/record_json.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferrobase::cached_records::detail {

namespace {

using Kind = JsonValue::Kind;

RecordJsonError shape(std::string text) { return RecordJsonError(RecordJsonError::Kind::Shape, std::move(text)); }

/// Builds the tree from parser events with an explicit stack: nothing
/// recurses per nesting level, and containers below kMaxKeptDepth are
/// counted through, not built.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;
  std::optional<RecordJsonError> error;

  bool null() override { return add(JsonValue{}); }
  bool boolean(bool value) override {
    JsonValue v;
    v.kind = Kind::Bool;
    v.flag = value;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    JsonValue v;
    v.kind = value < 0 ? Kind::Negative : Kind::Unsigned;
    v.number = static_cast<std::uint64_t>(value);
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonValue v;
    v.kind = Kind::Unsigned;
    v.number = value;
    return add(std::move(v));
  }
  bool number_float(number_float_t, const string_t&) override {
    JsonValue v;
    v.kind = Kind::Float;
    return add(std::move(v));
  }
  bool string(string_t& value) override {
    if (skip_ > 0) return true;
    JsonValue v;
    v.kind = Kind::String;
    v.text = std::move(value);
    return add(std::move(v));
  }
  bool binary(binary_t&) override { return add(JsonValue{}); }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    pending_key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error) error.emplace(RecordJsonError::Kind::Syntax, ex.what());
    return false;
  }

 private:
  bool fail_limit() {
    if (!error) {
      error.emplace(RecordJsonError::Kind::Limit,
                    "too many values (more than " + std::to_string(kMaxKeptValues) + ")");
    }
    return false;
  }
  /// Places `value` in the open container (or as the root); returns it.
  JsonValue* place(JsonValue&& value) {
    if (path_.empty()) {
      root = std::move(value);
      return &root;
    }
    JsonValue& parent = *path_.back();
    if (parent.kind == Kind::Object) parent.keys.push_back(std::move(pending_key_));
    parent.items.push_back(std::move(value));
    return &parent.items.back();
  }
  bool add(JsonValue&& value) {
    if (skip_ > 0) return true;
    if (++kept_ > kMaxKeptValues) return fail_limit();
    place(std::move(value));
    return true;
  }
  bool open(Kind kind) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (++kept_ > kMaxKeptValues) return fail_limit();
    JsonValue v;
    if (path_.size() + 1 > kMaxKeptDepth) {
      v.kind = Kind::Deep;
      place(std::move(v));
      skip_ = 1;
      return true;
    }
    v.kind = kind;
    path_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (!path_.empty()) path_.pop_back();
    return true;
  }

  std::vector<JsonValue*> path_;
  std::string pending_key_;
  std::size_t skip_ = 0;
  std::size_t kept_ = 0;
};

/// "invalid <field>: invalid type: <found>, expected <what>" for a wrong type
/// (Shape), "... invalid value: ..." for a number out of range (Value).
RecordJsonError invalid(RecordJsonError::Kind kind, std::string_view field, std::string_view expected,
                        const JsonValue& found) {
  const std::string_view problem = kind == RecordJsonError::Kind::Shape ? "invalid type: " : "invalid value: ";
  return RecordJsonError(kind, "invalid " + std::string(field) + ": " + std::string(problem) + describe(found) +
                                   ", expected " + std::string(expected));
}

}  // namespace

std::expected<JsonValue, RecordJsonError> parse_tree(std::string_view text) {
  if (text.size() > kMaxRecordTextBytes) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Limit,
                                           "text of " + std::to_string(text.size()) + " bytes is over the limit of " +
                                               std::to_string(kMaxRecordTextBytes)));
  }
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Limit, "out of memory while reading"));
  } catch (const std::exception& e) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Syntax, e.what()));
  }
  if (builder.error) return std::unexpected(std::move(*builder.error));
  if (!ok) return std::unexpected(RecordJsonError(RecordJsonError::Kind::Syntax, "parse error"));
  return std::move(builder.root);
}

std::string describe(const JsonValue& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.flag ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(value.number) + "`";
    case Kind::Negative: return "integer `" + std::to_string(static_cast<std::int64_t>(value.number)) + "`";
    case Kind::Float: return "floating point";
    case Kind::String: {
      constexpr std::size_t kShown = 64;
      if (value.text.size() > kShown) return "string of " + std::to_string(value.text.size()) + " bytes";
      return "string \"" + value.text + "\"";
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::Deep: return "nested value";
  }
  return "value";
}

std::expected<std::uint64_t, RecordJsonError> read_unsigned(const JsonValue& value, std::string_view field,
                                                            std::uint64_t max) {
  const std::string expected = "an integer 0-" + std::to_string(max);
  if (value.kind == Kind::Unsigned) {
    if (value.number > max) return std::unexpected(invalid(RecordJsonError::Kind::Value, field, expected, value));
    return value.number;
  }
  if (value.kind == Kind::Negative) return std::unexpected(invalid(RecordJsonError::Kind::Value, field, expected, value));
  return std::unexpected(invalid(RecordJsonError::Kind::Shape, field, expected, value));
}

std::expected<std::int64_t, RecordJsonError> read_signed(const JsonValue& value, std::string_view field) {
  constexpr std::string_view kExpected = "a signed 64-bit integer";
  if (value.kind == Kind::Negative) return static_cast<std::int64_t>(value.number);
  if (value.kind == Kind::Unsigned) {
    if (value.number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid(RecordJsonError::Kind::Value, field, kExpected, value));
    }
    return static_cast<std::int64_t>(value.number);
  }
  return std::unexpected(invalid(RecordJsonError::Kind::Shape, field, kExpected, value));
}

std::expected<bool, RecordJsonError> read_bool(const JsonValue& value, std::string_view field) {
  if (value.kind == Kind::Bool) return value.flag;
  return std::unexpected(invalid(RecordJsonError::Kind::Shape, field, "a boolean", value));
}

std::expected<std::string, RecordJsonError> read_string(const JsonValue& value, std::string_view field,
                                                        std::size_t max_bytes) {
  if (value.kind != Kind::String) return std::unexpected(invalid(RecordJsonError::Kind::Shape, field, "a string", value));
  if (value.text.size() > max_bytes) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Limit,
                                           "invalid " + std::string(field) + ": a string of " +
                                               std::to_string(value.text.size()) + " bytes is over the limit of " +
                                               std::to_string(max_bytes)));
  }
  return value.text;
}

std::expected<std::vector<const JsonValue*>, RecordJsonError> record_fields(const JsonValue& value,
                                                                            std::string_view record_name,
                                                                            std::span<const FieldSpec> fields) {
  std::vector<const JsonValue*> found(fields.size(), nullptr);
  const std::string expectation = "struct " + std::string(record_name) + " with " + std::to_string(fields.size()) +
                                  " elements";
  if (value.kind == Kind::Array) {
    const std::size_t n = value.items.size();
    std::size_t required = 0;
    while (required < fields.size() && fields[required].required_in_array) ++required;
    if (n < required || n > fields.size()) {
      return std::unexpected(shape("invalid length " + std::to_string(n) + ", expected " + expectation));
    }
    for (std::size_t i = 0; i < n; ++i) found[i] = &value.items[i];
    return found;
  }
  if (value.kind != Kind::Object) {
    return std::unexpected(shape("invalid type: " + describe(value) + ", expected struct " + std::string(record_name)));
  }
  for (std::size_t m = 0; m < value.items.size(); ++m) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (value.keys[m] != fields[f].name) continue;
      if (found[f] != nullptr) return std::unexpected(shape("duplicate field `" + std::string(fields[f].name) + "`"));
      found[f] = &value.items[m];
      break;
    }
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (found[f] == nullptr && fields[f].required_in_object) {
      return std::unexpected(shape("missing field `" + std::string(fields[f].name) + "`"));
    }
  }
  return found;
}

std::expected<void, RecordJsonError> append_string(std::string& out, std::string_view text, std::string_view field) {
  if (!ferrule::ferrobase::support::is_valid_utf8(text)) {
    return std::unexpected(
        RecordJsonError(RecordJsonError::Kind::Encoding, "invalid " + std::string(field) + ": the text is not UTF-8"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return {};
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void append_signed(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

}  // namespace ferrule::ferrobase::cached_records::detail
