// timestamp_error.cpp - the unsigned decimal timestamp reader and its error.
#include "ferrule/ferrobase/src/stanza/timestamp_error.h"

#include <limits>

namespace ferrule::ferrobase::stanza {

std::string TimestampError::message() const {
  std::string text = "invalid timestamp '";
  text.append(value_).append("': ").append(binary::int_error_text(reason_));
  return text;
}

std::expected<std::uint64_t, TimestampError> parse_timestamp(std::string_view text) {
  const auto fail = [text](IntErrorKind reason) {
    return std::unexpected(TimestampError(std::string(text), reason));
  };
  if (text.empty()) return fail(IntErrorKind::Empty);
  auto digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(IntErrorKind::InvalidDigit);

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  // Bytes are checked in order: the first bad byte or the first digit that
  // no longer fits decides the error.
  for (const char byte : digits) {
    if (byte < '0' || byte > '9') return fail(IntErrorKind::InvalidDigit);
    const auto digit = static_cast<std::uint64_t>(byte - '0');
    if (value > (kMax - digit) / 10) return fail(IntErrorKind::PosOverflow);
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace ferrule::ferrobase::stanza
