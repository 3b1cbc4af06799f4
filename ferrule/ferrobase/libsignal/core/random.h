// random.h - the random sources the engine draws key material from.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_RANDOM_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_RANDOM_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferrule::ferrobase::libsignal::core {

/// A cryptographically secure random source lent to an operation.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::uint8_t* out, std::size_t size) = 0;
};

/// Draws from the operating system's generator.
class OsRandom final : public RandomSource {
 public:
  void fill(std::uint8_t* out, std::size_t size) override;
};

/// A ChaCha20 keystream generator seeded with 32 bytes from the operating
/// system (the per-task generator that callers lend to establishment).
class ChaChaRandom final : public RandomSource {
 public:
  /// A new generator seeded from the operating system.
  static ChaChaRandom seeded_from_thread_rng();
  /// A deterministic generator (tests and benchmarks only).
  explicit ChaChaRandom(const std::array<std::uint8_t, 32>& seed);
  ~ChaChaRandom() override;
  ChaChaRandom(const ChaChaRandom&) = delete;
  ChaChaRandom& operator=(const ChaChaRandom&) = delete;
  ChaChaRandom(ChaChaRandom&&) noexcept;
  ChaChaRandom& operator=(ChaChaRandom&&) noexcept;
  void fill(std::uint8_t* out, std::size_t size) override;

 private:
  std::array<std::uint8_t, 32> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 64;  // empty: the first draw computes a block
};

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_RANDOM_H
