// hex.h - lower-case hexadecimal text of bytes, for tests that compare
// against published vectors.
#ifndef TESTKIT_SUPPORT_HEX_H
#define TESTKIT_SUPPORT_HEX_H

#include <cstdint>
#include <span>
#include <string>

namespace testkit::support {

[[nodiscard]] inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace testkit::support

#endif  // TESTKIT_SUPPORT_HEX_H
