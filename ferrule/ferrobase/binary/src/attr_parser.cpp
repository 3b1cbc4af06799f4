#include "ferrule/ferrobase/binary/src/attr_parser.h"

#include <expected>
#include <string>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::binary {
namespace {

std::string required_text(std::string_view key) { return "Required attribute '" + std::string(key) + "' not found"; }

// Signed decimal: optional '+' or '-', digits only.
[[nodiscard]] std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) return std::unexpected(IntErrorKind::InvalidDigit);
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  const std::uint64_t bound = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(IntErrorKind::InvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (bound - digit) / 10) {
      return std::unexpected(negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow);
    }
    value = value * 10 + digit;
  }
  if (negative) return value == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

std::string number_failure(std::string_view type, std::string_view value, std::string_view key, IntErrorKind kind) {
  std::string out = "Failed to parse ";
  out += type;
  out += " from '";
  out += value;
  out += "' for key '";
  out += key;
  out += "': ";
  out += int_error_text(kind);
  return out;
}

std::string bool_failure(std::string_view value, std::string_view key) {
  return "Failed to parse bool from '" + std::string(value) + "' for key '" + std::string(key) + "'";
}

[[nodiscard]] BinaryResult<void> collected(const std::vector<BinaryError>& errors) {
  if (errors.empty()) return {};
  return std::unexpected(BinaryError::attr_list(BinaryError::clone_list(errors)));
}

}  // namespace

std::expected<std::uint64_t, IntErrorKind> parse_decimal_u64(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) return std::unexpected(IntErrorKind::InvalidDigit);
  if (text[0] == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(IntErrorKind::InvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(IntErrorKind::PosOverflow);
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::int64_t, IntErrorKind> parse_decimal_i64(std::string_view text) noexcept {
  return parse_i64(text);
}

std::optional<bool> parse_bool_text(std::string_view text) noexcept {
  if (text == "true" || text == "True" || text == "TRUE" || text == "1" || text == "t" || text == "T") return true;
  if (text == "false" || text == "False" || text == "FALSE" || text == "0" || text == "f" || text == "F") return false;
  return std::nullopt;
}

// [SECTION] AttrParser

const AttrValueRef* AttrParser::find(std::string_view key) const noexcept {
  for (const auto& attr : attrs_) {
    if (attr.key.view() == key) return &attr.value;
  }
  return nullptr;
}

const AttrValueRef* AttrParser::get(std::string_view key, bool required) {
  const auto* value = find(key);
  if (value == nullptr && required) errors_.push_back(BinaryError::attr_parse(required_text(key)));
  return value;
}

std::optional<TextRef> AttrParser::optional_string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::nullopt;
  return value->to_cow_str();
}

BinaryResult<TextRef> AttrParser::required_string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(BinaryError::missing_attr(std::string(key)));
  return value->to_cow_str();
}

std::optional<std::uint64_t> AttrParser::optional_u64(std::string_view key) {
  const auto* value = find(key);
  if (value == nullptr) return std::nullopt;
  const auto text = value->to_cow_str();
  const auto parsed = parse_decimal_u64(text.view());
  if (parsed) return *parsed;
  errors_.push_back(BinaryError::attr_parse(number_failure("u64", text.view(), key, parsed.error())));
  return std::nullopt;
}

std::optional<std::int64_t> AttrParser::optional_i64(std::string_view key) {
  const auto* value = find(key);
  if (value == nullptr) return std::nullopt;
  const auto text = value->to_cow_str();
  const auto parsed = parse_i64(text.view());
  if (parsed) return *parsed;
  errors_.push_back(BinaryError::attr_parse(number_failure("i64", text.view(), key, parsed.error())));
  return std::nullopt;
}

std::optional<bool> AttrParser::optional_bool(std::string_view key) {
  const auto* value = find(key);
  if (value == nullptr) return std::nullopt;
  const auto text = value->to_cow_str();
  if (const auto parsed = parse_bool_text(text.view())) return parsed;
  errors_.push_back(BinaryError::attr_parse(bool_failure(text.view(), key)));
  return std::nullopt;
}

std::optional<Jid> AttrParser::read_jid(std::string_view key, bool required) {
  const auto* value = get(key, required);
  if (value == nullptr) return std::nullopt;
  if (const auto* jid_value = value->jid()) return jid_value->to_jid();
  auto parsed = Jid::parse(value->string()->view());
  if (parsed) return std::move(*parsed);
  errors_.push_back(BinaryError::attr_parse("Invalid JID: " + value->string()->str()));
  return std::nullopt;
}

BinaryResult<std::optional<Jid>> AttrParser::try_optional_jid(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::optional<Jid>();
  if (const auto* jid_value = value->jid()) return std::optional<Jid>(jid_value->to_jid());
  ORVO_TRY_MAP(parsed, Jid::parse(value->string()->view()), BinaryError::jid);
  return std::optional<Jid>(std::move(parsed));
}

BinaryResult<void> AttrParser::finish() const { return collected(errors_); }

// [SECTION] NodeAttrParser

const AttrValue* NodeAttrParser::get(std::string_view key, bool required) {
  const auto* value = node_.attrs.find(key);
  if (value == nullptr && required) errors_.push_back(BinaryError::attr_parse(required_text(key)));
  return value;
}

std::optional<bool> NodeAttrParser::optional_bool(std::string_view key) {
  const auto* value = node_.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  const auto text = value->to_string();
  if (const auto parsed = parse_bool_text(text)) return parsed;
  errors_.push_back(BinaryError::attr_parse(bool_failure(text, key)));
  return std::nullopt;
}

std::optional<Jid> NodeAttrParser::jid(std::string_view key, bool required) {
  const auto* value = get(key, required);
  if (value == nullptr) return std::nullopt;
  if (const auto* jid_value = value->jid()) return *jid_value;
  auto parsed = Jid::parse(value->string()->view());
  if (parsed) return std::move(*parsed);
  errors_.push_back(BinaryError::jid(std::move(parsed).error()));
  return std::nullopt;
}

BinaryResult<void> NodeAttrParser::finish() const { return collected(errors_); }

}  // namespace ferrule::ferrobase::binary
