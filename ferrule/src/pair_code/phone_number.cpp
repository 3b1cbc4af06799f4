#include "ferrule/src/pair_code/phone_number.h"

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::pair_code {

namespace {

using ferrule::ferrobase::pair_code::PairCodeError;

constexpr std::size_t kMinimumDigits = 7;

}  // namespace

std::string digits_of(std::string_view typed) {
  std::string digits;
  for (const char c : typed) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::expected<std::string, PairCodeError> normalize_phone_number(std::string_view typed) {
  auto digits = digits_of(typed);
  if (digits.empty()) return std::unexpected(PairCodeError::of(PairCodeError::Kind::PhoneNumberRequired));
  if (digits.size() < kMinimumDigits) {
    return std::unexpected(PairCodeError::of(PairCodeError::Kind::PhoneNumberTooShort));
  }
  if (digits.front() == '0') {
    return std::unexpected(PairCodeError::of(PairCodeError::Kind::PhoneNumberNotInternational));
  }
  return digits;
}

std::string redacted_phone(std::string_view digits) {
  const auto jid = ferrule::ferrobase::binary::Jid::with_user(digits);
  return ferrule::ferrobase::binary::LogJid(jid).to_string();
}

std::string redacted_code(std::string_view code) {
  return "<" + std::to_string(code.size()) + " characters, not logged>";
}

}  // namespace ferrule::pair_code
