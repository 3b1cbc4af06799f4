#include "ferrule/ferrobase/src/store/ab_props/ab_prop_text.h"

#include <algorithm>
#include <charconv>

namespace ferrule::ferrobase::store::ab_props {
namespace {

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` equals `lower` (already lower case) ignoring ASCII letter case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool flag_from_text(std::string_view text) noexcept {
  // The length decides which of the three accepted words can match.
  switch (text.size()) {
    case 1:
      return text[0] == '1';
    case 4:
      return equals_ignoring_case(text, "true");
    case 7:
      return equals_ignoring_case(text, "enabled");
    default:
      return false;
  }
}

std::optional<std::int64_t> integer_from_text(std::string_view text) noexcept {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  // from_chars takes a leading minus (so the lowest value parses) but no plus.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace ferrule::ferrobase::store::ab_props
