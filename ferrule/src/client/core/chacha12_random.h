// chacha12_random.h - the protocol client's random generator: a ChaCha
// keystream with 12 rounds, keyed from the operating system's generator.
//
//   auto random = core::seeded_from_thread_rng();
//   random.fill(nonce.data(), nonce.size());    // or hand it to the engine
//
// One generator serves one task: it is not thread-safe. It fills whole
// 256-byte buffers (four blocks) and hands them out in order, wiping what
// it handed out.
#ifndef FERRULE_SRC_CLIENT_CORE_CHACHA12_RANDOM_H
#define FERRULE_SRC_CLIENT_CORE_CHACHA12_RANDOM_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "ferrule/ferrobase/libsignal/core/random.h"

namespace ferrule::client::core {

class ChaCha12Random final : public ferrule::ferrobase::libsignal::core::RandomSource {
 public:
  /// Rounds of the keystream function.
  static constexpr unsigned kRounds = 12;
  /// Bytes generated at once: 64 words, four blocks.
  static constexpr std::size_t kBufferBytes = 256;

  /// A generator keyed with `seed`, at block counter 0 and stream 0, with
  /// an empty buffer (the first draw generates). Deterministic: tests only,
  /// or with a seed from a secure source.
  explicit ChaCha12Random(const std::array<std::uint8_t, 32>& seed) noexcept;
  ~ChaCha12Random() override;
  ChaCha12Random(const ChaCha12Random&) = delete;
  ChaCha12Random& operator=(const ChaCha12Random&) = delete;
  ChaCha12Random(ChaCha12Random&& other) noexcept;
  ChaCha12Random& operator=(ChaCha12Random&& other) noexcept;

  /// Writes `size` keystream bytes to `out`.
  void fill(std::uint8_t* out, std::size_t size) override;
  /// The next 32 keystream bits, little-endian.
  [[nodiscard]] std::uint32_t next_u32();
  /// The next 64 keystream bits, little-endian.
  [[nodiscard]] std::uint64_t next_u64();

 private:
  void refill() noexcept;
  void wipe() noexcept;

  std::array<std::uint8_t, 32> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint8_t, kBufferBytes> buffer_{};
  std::size_t used_ = kBufferBytes;
};

/// A new generator keyed with 32 bytes from the operating system's secure
/// generator. Never fails (an unusable system generator aborts the process).
[[nodiscard]] ChaCha12Random seeded_from_thread_rng();

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_CHACHA12_RANDOM_H
