// pair_code_text.h - the eight-character code the user types on the primary
// phone to link this device: 40 bits written with the 32 characters
// "123456789ABCDEFGHJKLMNPQRSTVWXYZ" (no 0, I, O or U), five bits each,
// the most significant bits of the first byte first.
//
//   const auto code = generate();                // e.g. "7KQ2XN4M"
//   validate("abcdefgh")                         // true: lower case is accepted
//
// The code is a secret while it is valid: never log it.
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CODE_TEXT_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CODE_TEXT_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::ferrobase::pair_code {

/// The code alphabet, in index order.
inline constexpr std::string_view kCodeAlphabet = "123456789ABCDEFGHJKLMNPQRSTVWXYZ";
/// Characters in a code.
inline constexpr std::size_t kCodeLength = 8;

/// The code of five bytes: eight groups of five bits, each indexing the
/// alphabet.
[[nodiscard]] std::string encode(const std::array<std::uint8_t, 5>& bytes);

/// A fresh code: five bytes from `random`, encoded.
[[nodiscard]] std::string generate(libsignal::core::RandomSource& random);
/// A fresh code from a newly seeded generator.
[[nodiscard]] std::string generate();

/// True when `code` is exactly eight bytes and each, with ASCII a to z
/// taken as upper case, is in the alphabet. Nothing else is normalised (no
/// trimming, 0 is not read as O).
[[nodiscard]] bool validate(std::string_view code) noexcept;

/// `code` with ASCII a to z turned into upper case.
[[nodiscard]] std::string to_upper_ascii(std::string_view code);

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CODE_TEXT_H
