#include "ferrule/ferrobase/src/pair_code/pair_code_text.h"

namespace ferrule::ferrobase::pair_code {

namespace {

constexpr char upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string encode(const std::array<std::uint8_t, 5>& bytes) {
  std::uint64_t bits = 0;
  for (const auto byte : bytes) bits = (bits << 8) | byte;
  std::string out(kCodeLength, ' ');
  for (std::size_t i = 0; i < kCodeLength; ++i) {
    const auto shift = 35 - 5 * i;
    out[i] = kCodeAlphabet[(bits >> shift) & 0x1F];
  }
  return out;
}

std::string generate(libsignal::core::RandomSource& random) {
  std::array<std::uint8_t, 5> bytes{};
  random.fill(bytes.data(), bytes.size());
  return encode(bytes);
}

std::string generate() {
  auto random = libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  return generate(random);
}

bool validate(std::string_view code) noexcept {
  if (code.size() != kCodeLength) return false;
  for (const char c : code) {
    if (kCodeAlphabet.find(upper(c)) == std::string_view::npos) return false;
  }
  return true;
}

std::string to_upper_ascii(std::string_view code) {
  std::string out(code);
  for (auto& c : out) c = upper(c);
  return out;
}

}  // namespace ferrule::ferrobase::pair_code
