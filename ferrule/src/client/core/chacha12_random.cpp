#include "ferrule/src/client/core/chacha12_random.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ferrule/src/client/core/detail/chacha_block.h"

namespace ferrule::client::core {

ChaCha12Random::ChaCha12Random(const std::array<std::uint8_t, 32>& seed) noexcept : key_(seed) {}

ChaCha12Random::~ChaCha12Random() { wipe(); }

ChaCha12Random::ChaCha12Random(ChaCha12Random&& other) noexcept
    : key_(other.key_), counter_(other.counter_), buffer_(other.buffer_), used_(other.used_) {
  other.wipe();
}

ChaCha12Random& ChaCha12Random::operator=(ChaCha12Random&& other) noexcept {
  if (this == &other) return *this;
  key_ = other.key_;
  counter_ = other.counter_;
  buffer_ = other.buffer_;
  used_ = other.used_;
  other.wipe();
  return *this;
}

void ChaCha12Random::wipe() noexcept {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(buffer_.data(), buffer_.size());
  used_ = kBufferBytes;
}

void ChaCha12Random::refill() noexcept {
  for (std::size_t block = 0; block < kBufferBytes / 64; ++block)
    detail::chacha_block(key_, counter_++, /*stream=*/0, kRounds, buffer_.data() + block * 64);
  used_ = 0;
}

void ChaCha12Random::fill(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    if (used_ == kBufferBytes) refill();
    const std::size_t n = std::min(size, kBufferBytes - used_);
    std::memcpy(out, buffer_.data() + used_, n);
    sodium_memzero(buffer_.data() + used_, n);
    used_ += n;
    out += n;
    size -= n;
  }
}

std::uint32_t ChaCha12Random::next_u32() {
  std::uint8_t b[4];
  fill(b, sizeof(b));
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint64_t ChaCha12Random::next_u64() {
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return low | high << 32;
}

ChaCha12Random seeded_from_thread_rng() {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  ChaCha12Random random(seed);
  sodium_memzero(seed.data(), seed.size());
  return random;
}

}  // namespace ferrule::client::core
