#include "ferrule/ferrobase/libsignal/core/random.h"

#include <sodium.h>

#include <cstring>

#include "ferrule/ferrobase/libsignal/core/bytes.h"

namespace ferrule::ferrobase::libsignal::core {

void OsRandom::fill(std::uint8_t* out, std::size_t size) { randombytes_buf(out, size); }

ChaChaRandom ChaChaRandom::seeded_from_thread_rng() {
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  ChaChaRandom r(seed);
  secure_wipe(seed.data(), seed.size());
  return r;
}

ChaChaRandom::ChaChaRandom(const std::array<std::uint8_t, 32>& seed) : key_(seed) {}

ChaChaRandom::~ChaChaRandom() {
  secure_wipe(key_.data(), key_.size());
  secure_wipe(block_.data(), block_.size());
}

ChaChaRandom::ChaChaRandom(ChaChaRandom&& o) noexcept
    : key_(o.key_), counter_(o.counter_), block_(o.block_), used_(o.used_) {
  secure_wipe(o.key_.data(), o.key_.size());
  o.used_ = 64;
}

ChaChaRandom& ChaChaRandom::operator=(ChaChaRandom&& o) noexcept {
  if (this == &o) return *this;
  key_ = o.key_;
  counter_ = o.counter_;
  block_ = o.block_;
  used_ = o.used_;
  secure_wipe(o.key_.data(), o.key_.size());
  o.used_ = 64;
  return *this;
}

void ChaChaRandom::fill(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    if (used_ == block_.size()) {
      std::uint8_t nonce[8] = {};
      block_.fill(0);
      crypto_stream_chacha20_xor_ic(block_.data(), block_.data(), block_.size(), nonce, counter_++, key_.data());
      used_ = 0;
    }
    const std::size_t n = std::min(size, block_.size() - used_);
    std::memcpy(out, block_.data() + used_, n);
    secure_wipe(block_.data() + used_, n);
    used_ += n;
    out += n;
    size -= n;
  }
}

}  // namespace ferrule::ferrobase::libsignal::core
