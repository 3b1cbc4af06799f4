#include "testkit/localservice/wire_frames.h"

#include <algorithm>
#include <array>

namespace testkit::localservice {
namespace {

constexpr std::array<std::uint8_t, 4> kPlainIntro = {'Z', 'U', 0x06, 0x03};
constexpr std::array<std::uint8_t, 4> kRoutedIntro = {'E', 'D', 0x00, 0x01};

std::size_t read_length(const Bytes& buffer, std::size_t at) {
  return (std::size_t{buffer[at]} << 16) | (std::size_t{buffer[at + 1]} << 8) | std::size_t{buffer[at + 2]};
}

bool starts_with(const Bytes& buffer, std::size_t at, const std::array<std::uint8_t, 4>& expected) {
  return std::equal(expected.begin(), expected.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string hex_of_prefix(const Bytes& buffer, std::size_t at) {
  const auto end = std::min(buffer.size(), at + 4);
  return to_hex(ByteView(buffer.data() + at, end - at));
}

}  // namespace

ClientStream::ClientStream(std::size_t max_frame_length) : max_frame_length_(max_frame_length) {}

void ClientStream::push(ByteView bytes) {
  // Drop what has been handed out before growing the buffer.
  if (consumed_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::expected<bool, StreamRefusal> ClientStream::read_intro() {
  const std::size_t available = buffer_.size() - consumed_;
  if (available < 4) return false;
  if (starts_with(buffer_, consumed_, kPlainIntro)) {
    consumed_ += 4;
    intro_read_ = true;
    return true;
  }
  if (!starts_with(buffer_, consumed_, kRoutedIntro)) {
    return std::unexpected(StreamRefusal{"wrong connection intro " + hex_of_prefix(buffer_, consumed_)});
  }
  if (available < 7) return false;
  const std::size_t routing_length = read_length(buffer_, consumed_ + 4);
  if (routing_length > max_frame_length_) {
    return std::unexpected(StreamRefusal{"routing information of " + std::to_string(routing_length) + " bytes"});
  }
  if (available < 7 + routing_length + 4) return false;
  const std::size_t plain_at = consumed_ + 7 + routing_length;
  if (!starts_with(buffer_, plain_at, kPlainIntro)) {
    return std::unexpected(StreamRefusal{"routed intro not followed by the plain intro: " +
                                         hex_of_prefix(buffer_, plain_at)});
  }
  routing_info_ = Bytes(buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_ + 7),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(plain_at));
  consumed_ = plain_at + 4;
  intro_read_ = true;
  return true;
}

std::expected<std::optional<Bytes>, StreamRefusal> ClientStream::next_frame() {
  if (!intro_read_) {
    auto read = read_intro();
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::nullopt;
  }
  const std::size_t available = buffer_.size() - consumed_;
  if (available < 3) return std::nullopt;
  const std::size_t length = read_length(buffer_, consumed_);
  // Judged on the announced length alone: nothing is buffered for it.
  if (length > max_frame_length_) {
    return std::unexpected(StreamRefusal{"frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                                         std::to_string(max_frame_length_)});
  }
  if (available < 3 + length) return std::nullopt;
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_ + 3);
  Bytes frame(begin, begin + static_cast<std::ptrdiff_t>(length));
  consumed_ += 3 + length;
  return frame;
}

Bytes frame_bytes(ByteView payload) {
  Bytes out;
  out.reserve(3 + payload.size());
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 16));
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace testkit::localservice
