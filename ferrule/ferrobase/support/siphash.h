// siphash.h - SipHash, the keyed 64-bit hash of the program's hash tables
// and log forms, with its number of compression and finalisation rounds as
// template parameters.
//
//   sip_hash<1, 3>(bytes, key)   // SipHash-1-3: user hashes, cache tables
//   sip_hash<2, 4>(bytes, key)   // SipHash-2-4: the variant of the published
//                                // reference vectors, which pin down the code
//                                // that both variants share
//
//   SipHasher<1, 3> hasher(key); // the same hash over bytes given piece by
//   hasher.write(user);          // piece: the result depends only on the
//   hasher.write_byte(0xFF);     // concatenated bytes, not on how they were
//   hasher.finish();             // split
//
// The key is the 128-bit SipHash key as two 64-bit words read little-endian
// from its 16 bytes (key bytes 00..0f give k0 = 0x0706050403020100). Every
// function is constexpr and never fails.
#ifndef FERRULE_FERROBASE_SUPPORT_SIPHASH_H
#define FERRULE_FERROBASE_SUPPORT_SIPHASH_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrule::ferrobase::support {

/// A 128-bit SipHash key.
struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

/// SipHash-C-D over bytes written in any number of pieces.
template <int CompressionRounds, int FinalisationRounds>
class SipHasher {
 public:
  constexpr explicit SipHasher(const SipKey& key) noexcept
      : v0_(key.k0 ^ 0x736f6d6570736575ULL),
        v1_(key.k1 ^ 0x646f72616e646f6dULL),
        v2_(key.k0 ^ 0x6c7967656e657261ULL),
        v3_(key.k1 ^ 0x7465646279746573ULL) {}

  /// Appends `bytes` to the hashed input.
  constexpr void write(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    length_ += n;
    std::size_t i = 0;
    // Top up a word left partial by an earlier write first.
    while (tail_size_ != 0 && i < n) push(byte_at(bytes, i++));
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word = 0;
      for (std::size_t j = 0; j < 8; ++j) word |= byte_at(bytes, i + j) << (8 * j);
      compress(word);
    }
    for (; i < n; ++i) push(byte_at(bytes, i));
  }

  /// Appends one byte to the hashed input.
  constexpr void write_byte(std::uint8_t byte) noexcept {
    ++length_;
    push(byte);
  }

  /// The hash of everything written so far; the hasher may go on.
  [[nodiscard]] constexpr std::uint64_t finish() const noexcept {
    SipHasher last = *this;
    // The last word: the remaining bytes, and the length's low byte on top.
    last.compress(tail_ | (static_cast<std::uint64_t>(length_ & 0xFF) << 56));
    last.v2_ ^= 0xFF;
    for (int r = 0; r < FinalisationRounds; ++r) last.round();
    return last.v0_ ^ last.v1_ ^ last.v2_ ^ last.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
  static constexpr std::uint64_t byte_at(std::string_view bytes, std::size_t i) noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]));
  }

  constexpr void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  constexpr void compress(std::uint64_t word) noexcept {
    v3_ ^= word;
    for (int r = 0; r < CompressionRounds; ++r) round();
    v0_ ^= word;
  }
  /// Adds one byte to the partial word, compressing it once it is full.
  constexpr void push(std::uint64_t byte) noexcept {
    tail_ |= byte << (8 * tail_size_);
    if (++tail_size_ < 8) return;
    compress(tail_);
    tail_ = 0;
    tail_size_ = 0;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;      // bytes not yet compressed, little-endian
  std::size_t tail_size_ = 0;   // how many of them (0..7)
  std::uint64_t length_ = 0;    // bytes written in all
};

/// SipHash-C-D of `bytes` under `key`.
template <int CompressionRounds, int FinalisationRounds>
[[nodiscard]] constexpr std::uint64_t sip_hash(std::string_view bytes, const SipKey& key) noexcept {
  SipHasher<CompressionRounds, FinalisationRounds> hasher(key);
  hasher.write(bytes);
  return hasher.finish();
}

/// SipHash-1-3, the variant of the program's tables.
[[nodiscard]] constexpr std::uint64_t sip_hash_1_3(std::string_view bytes, const SipKey& key) noexcept {
  return sip_hash<1, 3>(bytes, key);
}

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_SIPHASH_H
