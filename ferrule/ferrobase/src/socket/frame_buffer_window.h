// frame_buffer_window.h - a window onto the tail of the socket's output
// buffer, from a fixed offset to the end, through which a cipher encrypts
// one frame in place: the frame's plaintext is appended, the window begins
// where the buffer ended before, and the ciphertext with its tag ends up
// right after what the buffer already held.
//
//   const std::size_t offset = out.size();
//   out.insert(out.end(), plaintext.begin(), plaintext.end());
//   FrameBufferWindow window(out, offset);
//   cipher.encrypt_in_place(window);   // may resize() the window to add the tag
//
// The owner guarantees offset <= out.size() when it makes the window; no
// window operation can cut the buffer below the offset.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_FRAME_BUFFER_WINDOW_H
#define FERRULE_FERROBASE_SRC_SOCKET_FRAME_BUFFER_WINDOW_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ferrule::ferrobase::socket {

class FrameBufferWindow {
 public:
  FrameBufferWindow(std::vector<std::uint8_t>& buffer, std::size_t offset) noexcept
      : buffer_(buffer), offset_(offset) {
    assert(offset <= buffer.size() && "the window begins inside the buffer");
  }

  /// The bytes from the offset to the end.
  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept {
    return std::span<const std::uint8_t>(buffer_).subspan(offset_);
  }
  [[nodiscard]] std::span<std::uint8_t> mutable_view() noexcept { return std::span<std::uint8_t>(buffer_).subspan(offset_); }
  [[nodiscard]] std::size_t length() const noexcept { return buffer_.size() - offset_; }
  [[nodiscard]] bool is_empty() const noexcept { return buffer_.size() == offset_; }

  /// Makes the window `new_length` long: cuts the buffer, or grows it with
  /// `fill` bytes.
  void resize(std::size_t new_length, std::uint8_t fill) { buffer_.resize(offset_ + new_length, fill); }
  /// Shortens the window to `new_length`; a longer length changes nothing.
  void truncate(std::size_t new_length) noexcept {
    if (new_length <= length()) buffer_.resize(offset_ + new_length);
  }

 private:
  std::vector<std::uint8_t>& buffer_;
  std::size_t offset_;
};

}  // namespace ferrule::ferrobase::socket

#endif  // FERRULE_FERROBASE_SRC_SOCKET_FRAME_BUFFER_WINDOW_H
