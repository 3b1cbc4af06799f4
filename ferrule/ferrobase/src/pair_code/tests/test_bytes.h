// test_bytes.h - hex vectors and a scripted random source for the pairing
// tests.
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_TESTS_TEST_BYTES_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_TESTS_TEST_BYTES_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::ferrobase::pair_code::test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  const auto nibble = [](char c) -> std::uint8_t {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t value) {
  std::array<std::uint8_t, N> out{};
  out.fill(value);
  return out;
}

/// Hands out the given byte runs in order, one run per fill(); fails the
/// test (by filling 0xEE) when a fill asks for more than scripted.
class ScriptedRandom final : public libsignal::core::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::vector<std::uint8_t>> runs) : runs_(runs.begin(), runs.end()) {}
  void fill(std::uint8_t* out, std::size_t size) override {
    if (runs_.empty() || runs_.front().size() != size) {
      std::fill_n(out, size, 0xEE);
      ++mismatches;
      if (!runs_.empty()) runs_.pop_front();
      return;
    }
    std::copy_n(runs_.front().begin(), size, out);
    runs_.pop_front();
  }
  int mismatches = 0;

 private:
  std::deque<std::vector<std::uint8_t>> runs_;
};

}  // namespace ferrule::ferrobase::pair_code::test

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_TESTS_TEST_BYTES_H
