#include "ferrule/ferrobase/support/utf8.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::support {

std::string Utf8Error::to_string() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::string Utf8Error::debug_string() const {
  return DebugStruct("Utf8Error")
      .field("valid_up_to", debug_number(valid_up_to))
      .field("error_len", debug_optional(error_len, [](std::uint8_t length) { return debug_number(length); }))
      .finish();
}

std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) noexcept {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto fail = [&](std::optional<std::uint8_t> len) { return Utf8Error{start, len}; };
    auto is_cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    else return fail(1);

    if (start + 1 >= n) return fail(std::nullopt);
    const std::uint8_t second = bytes[start + 1];
    bool second_ok = false;
    switch (width) {
      case 2: second_ok = is_cont(second); break;
      case 3:
        if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
        else if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
        else second_ok = is_cont(second);
        break;
      default:
        if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
        else if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
        else second_ok = is_cont(second);
    }
    if (!second_ok) return fail(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (start + k >= n) return fail(std::nullopt);
      if (!is_cont(bytes[start + k])) return fail(static_cast<std::uint8_t>(k));
    }
    i = start + width;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto error = validate_utf8(bytes);
    const std::size_t valid = error ? error->valid_up_to : bytes.size();
    out.append(reinterpret_cast<const char*>(bytes.data()), valid);
    if (!error) break;
    out += "\xEF\xBF\xBD";
    const std::size_t skip = valid + (error->error_len ? *error->error_len : bytes.size() - valid);
    bytes = bytes.subspan(skip);
  }
  return out;
}

}  // namespace ferrule::ferrobase::support
