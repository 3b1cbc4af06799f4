// shared_bytes.h - reference-counted byte buffers.
//
// A SharedBytes is a view of a buffer owned jointly by every view of it:
// copying and slicing share the buffer instead of copying bytes. A received
// frame is held in one; byte contents decoded from it can be turned back into
// shared views with shared_bytes_of().
#ifndef FERRULE_FERROBASE_BINARY_SRC_SHARED_BYTES_H
#define FERRULE_FERROBASE_BINARY_SRC_SHARED_BYTES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ferrule::ferrobase::binary {

/// An owned byte vector.
using Bytes = std::vector<std::uint8_t>;
/// A borrowed byte range (parameters only; see the owner's lifetime).
using ByteView = std::span<const std::uint8_t>;

class SharedBytes {
 public:
  /// The empty view.
  SharedBytes() noexcept = default;
  /// Takes `bytes` over without copying.
  explicit SharedBytes(Bytes bytes);
  /// Copies `bytes` into a new buffer.
  [[nodiscard]] static SharedBytes copy_of(ByteView bytes);
  /// A view of `size` bytes from `offset` of `buffer`, which the caller may
  /// keep: a writer that reuses its buffer hands out views and writes again
  /// only once it holds the last reference. The range must lie inside the
  /// buffer (a programming error otherwise).
  [[nodiscard]] static SharedBytes share(std::shared_ptr<const Bytes> buffer, std::size_t offset,
                                         std::size_t size);

  [[nodiscard]] const std::uint8_t* data() const noexcept { return buffer_ ? buffer_->data() + offset_ : nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] ByteView span() const noexcept { return {data(), size_}; }
  operator ByteView() const noexcept { return span(); }  // NOLINT: reads as bytes
  [[nodiscard]] const std::uint8_t* begin() const noexcept { return data(); }
  [[nodiscard]] const std::uint8_t* end() const noexcept { return data() + size_; }
  [[nodiscard]] std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  /// The bytes as text (no UTF-8 check).
  [[nodiscard]] std::string_view as_chars() const noexcept {
    return {reinterpret_cast<const char*>(data()), size_};
  }

  /// A view of `length` bytes from `offset` sharing this buffer. The range
  /// must lie inside this view (a programming error otherwise).
  [[nodiscard]] SharedBytes slice(std::size_t offset, std::size_t length) const;
  /// The bytes from `offset` to the end, sharing this buffer.
  [[nodiscard]] SharedBytes slice_from(std::size_t offset) const { return slice(offset, size_ - offset); }
  /// A copy of the bytes in a new vector.
  [[nodiscard]] Bytes to_vector() const { return Bytes(begin(), end()); }

  /// Whether this view and `other` share one buffer.
  [[nodiscard]] bool shares_buffer_with(const SharedBytes& other) const noexcept {
    return buffer_ != nullptr && buffer_ == other.buffer_;
  }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept;
  friend bool operator==(const SharedBytes& a, ByteView b) noexcept;

 private:
  SharedBytes(std::shared_ptr<const Bytes> buffer, std::size_t offset, std::size_t size) noexcept
      : buffer_(std::move(buffer)), offset_(offset), size_(size) {}
  friend SharedBytes shared_bytes_of(const SharedBytes& buffer, ByteView slice);

  std::shared_ptr<const Bytes> buffer_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

/// A view of `slice` sharing `buffer`, for a slice that lies inside it
/// (typically the byte content of a node decoded from `buffer`). An empty
/// slice gives an empty view. A slice outside `buffer` is a programming error
/// and stops the program ("slice is not within the backing buffer").
[[nodiscard]] SharedBytes shared_bytes_of(const SharedBytes& buffer, ByteView slice);

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_SHARED_BYTES_H
