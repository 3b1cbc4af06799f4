// phone_number.h - the phone number of a code pairing as the user typed it,
// reduced to its ASCII digits and checked.
//
//   normalize_phone_number("+1 (555) 123-0001")   -> "15551230001"
#ifndef FERRULE_SRC_PAIR_CODE_PHONE_NUMBER_H
#define FERRULE_SRC_PAIR_CODE_PHONE_NUMBER_H

#include <expected>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/pair_code/pair_code_error.h"

namespace ferrule::pair_code {

/// The ASCII digits of `typed`, in order; everything else is dropped.
[[nodiscard]] std::string digits_of(std::string_view typed);

/// The digits of `typed`, or PhoneNumberRequired (none), PhoneNumberTooShort
/// (fewer than 7) or PhoneNumberNotInternational (a leading 0).
[[nodiscard]] std::expected<std::string, ferrule::ferrobase::pair_code::PairCodeError> normalize_phone_number(
    std::string_view typed);

/// The phone number as log lines show it: a keyed hash, stable within one
/// run, never the digits.
[[nodiscard]] std::string redacted_phone(std::string_view digits);

/// A pairing code as log lines show it: never its characters.
[[nodiscard]] std::string redacted_code(std::string_view code);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PHONE_NUMBER_H
