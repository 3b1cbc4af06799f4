// ascii_case.h - comparison of command-line words and URL parts that ignores
// the case of ASCII letters only (never the locale's).
#ifndef SRC_MAIN_DETAIL_ASCII_CASE_H
#define SRC_MAIN_DETAIL_ASCII_CASE_H

#include <algorithm>
#include <string_view>

namespace orvo::main::detail {

/// `c` with A-Z lowered; every other byte as it is.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether `a` and `b` are the same once A-Z are lowered in both.
[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace orvo::main::detail

#endif  // SRC_MAIN_DETAIL_ASCII_CASE_H
