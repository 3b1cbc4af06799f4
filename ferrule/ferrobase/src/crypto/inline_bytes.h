// inline_bytes.h - a byte buffer that keeps up to 128 bytes inline and
// moves to the heap beyond that (the reporting-token input is assembled in
// one; it is almost always short).
#ifndef FERRULE_FERROBASE_SRC_CRYPTO_INLINE_BYTES_H
#define FERRULE_FERROBASE_SRC_CRYPTO_INLINE_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ferrule::ferrobase::crypto {

/// Appendable bytes: inline while they fit in 128, on the heap after.
class InlineBytes128 {
 public:
  static constexpr std::size_t kInlineCapacity = 128;

  /// Appends `bytes`. Moving to the heap reserves room for the new total
  /// plus 128, so a few more appends do not reallocate.
  void extend(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept;
  [[nodiscard]] std::size_t size() const noexcept { return on_heap_ ? heap_.size() : inline_size_; }
  [[nodiscard]] bool is_inline() const noexcept { return !on_heap_; }
  /// Bytes that fit without a new allocation.
  [[nodiscard]] std::size_t capacity() const noexcept { return on_heap_ ? heap_.capacity() : kInlineCapacity; }

 private:
  std::array<std::uint8_t, kInlineCapacity> inline_{};
  std::size_t inline_size_ = 0;
  std::vector<std::uint8_t> heap_;
  bool on_heap_ = false;
};

}  // namespace ferrule::ferrobase::crypto

#endif  // FERRULE_FERROBASE_SRC_CRYPTO_INLINE_BYTES_H
