#include "ferrule/ferrobase/src/crypto/webp.h"

#include <string_view>

namespace ferrule::ferrobase::crypto {
namespace {

bool code_is(std::span<const std::uint8_t> data, std::size_t at, std::string_view code) noexcept {
  for (std::size_t i = 0; i < 4; ++i) {
    if (data[at + i] != static_cast<std::uint8_t>(code[i])) return false;
  }
  return true;
}

}  // namespace

bool is_animated_webp(std::span<const std::uint8_t> data) noexcept {
  if (data.size() < 20 || !code_is(data, 0, "RIFF") || !code_is(data, 8, "WEBP")) return false;
  std::size_t offset = 12;
  while (data.size() - offset >= 8) {
    const std::uint64_t size = std::uint64_t{data[offset + 4]} | (std::uint64_t{data[offset + 5]} << 8) |
                               (std::uint64_t{data[offset + 6]} << 16) |
                               (std::uint64_t{data[offset + 7]} << 24);
    if (code_is(data, offset, "ANIM") || code_is(data, offset, "ANMF")) return true;
    if (code_is(data, offset, "VP8X") && size >= 10 && offset + 8 < data.size() &&
        (data[offset + 8] & 0x02) != 0) {
      return true;
    }
    const std::uint64_t next = offset + 8 + size + (size & 1);
    if (next > data.size()) break;
    offset = static_cast<std::size_t>(next);
  }
  return false;
}

}  // namespace ferrule::ferrobase::crypto
