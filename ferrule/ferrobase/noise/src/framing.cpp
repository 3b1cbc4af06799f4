#include "ferrule/ferrobase/noise/src/framing.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::noise::framing {
namespace {

using ferrule::ferrobase::support::logger_for;

constexpr std::string_view kLogTarget = "ferrobase_noise::framing";

/// Chunks at least this long are adopted instead of copied; also the
/// smallest amount the receive buffer grows by.
constexpr std::size_t kSmallBuffer = 1024;
/// Above this capacity the receive buffer counts as grown.
constexpr std::size_t kGrownLimit = 65'536;
/// The most room reserved ahead for a partly received frame per call.
constexpr std::size_t kReserveAheadLimit = 65'536;

constexpr std::uint8_t kPlainIntro[] = {0x5A, 0x55, 0x06, 0x03};
constexpr std::uint8_t kRoutedIntroHead[] = {0x45, 0x44, 0x00, 0x01};

void append_length(std::size_t length, Bytes& out) {
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
}

std::size_t read_length(const std::uint8_t* bytes) {
  return (std::size_t{bytes[0]} << 16) | (std::size_t{bytes[1]} << 8) | std::size_t{bytes[2]};
}

}  // namespace

// [SECTION] Intro and frames

ConnectionIntro build_intro(std::optional<ByteView> routing_info) {
  ConnectionIntro intro;
  if (!routing_info || routing_info->size() > kMaxFrameLength) {
    intro.bytes.assign(std::begin(kPlainIntro), std::end(kPlainIntro));
    return intro;
  }
  intro.bytes.reserve(routing_info->size() + 11);
  intro.bytes.assign(std::begin(kRoutedIntroHead), std::end(kRoutedIntroHead));
  append_length(routing_info->size(), intro.bytes);
  intro.bytes.insert(intro.bytes.end(), routing_info->begin(), routing_info->end());
  intro.bytes.insert(intro.bytes.end(), std::begin(kPlainIntro), std::end(kPlainIntro));
  intro.has_routing_info = true;
  return intro;
}

std::string FrameTooLarge::message() const {
  return fmt::format("Frame is too large (max: {}, got: {})", kMaxFrameLength + 1, got);
}

std::expected<void, FrameTooLarge> write_length_prefix(std::size_t length, Bytes& out) {
  if (length > kMaxFrameLength) return std::unexpected(FrameTooLarge{length});
  append_length(length, out);
  return {};
}

std::expected<Bytes, FrameTooLarge> encode_frame(ByteView payload, std::optional<ByteView> prefix) {
  if (payload.size() > kMaxFrameLength) return std::unexpected(FrameTooLarge{payload.size()});
  const auto prefix_length = prefix ? prefix->size() : 0;
  Bytes frame;
  frame.reserve(prefix_length + kFramePrefixLength + payload.size());
  if (prefix) frame.assign(prefix->begin(), prefix->end());
  append_length(payload.size(), frame);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// [SECTION] FrameDecoder

FrameDecoder::FrameDecoder() {
  buffer_.reserve(kSmallBuffer);
}

std::size_t FrameDecoder::buffered() const noexcept {
  return adopted_remaining() + buffer_.size();
}

void FrameDecoder::reserve_more(std::size_t additional) {
  const auto needed = buffer_.size() + additional;
  if (buffer_.capacity() >= needed) return;
  // Grow at least geometrically, so a large frame arriving in many small
  // chunks is copied a bounded number of times.
  buffer_.reserve(std::max(needed, buffer_.capacity() * 2));
  if (buffer_.capacity() > kGrownLimit) grown_ = true;
}

void FrameDecoder::move_adopted_into_buffer(std::size_t additional) {
  const auto remaining = adopted_remaining();
  Bytes fresh;
  fresh.reserve(std::max(remaining + additional, kSmallBuffer));
  fresh.assign(adopted_.begin() + adopted_pos_, adopted_.end());
  buffer_ = std::move(fresh);
  adopted_ = SharedBytes();
  adopted_pos_ = 0;
  grown_ = buffer_.capacity() > kGrownLimit;
}

void FrameDecoder::push(SharedBytes chunk) {
  if (chunk.empty()) return;
  if (buffered() == 0 && chunk.size() >= kSmallBuffer) {
    // Adopt the chunk: frames are sliced from it without a copy.
    Bytes().swap(buffer_);
    adopted_ = std::move(chunk);
    adopted_pos_ = 0;
    grown_ = adopted_.size() > kGrownLimit;
    return;
  }
  if (adopted_remaining() > 0) {
    move_adopted_into_buffer(chunk.size());
  } else {
    adopted_ = SharedBytes();
    adopted_pos_ = 0;
  }
  if (buffer_.capacity() - buffer_.size() < chunk.size()) reserve_more(std::max(chunk.size(), kSmallBuffer));
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

std::optional<SharedBytes> FrameDecoder::take_adopted_frame() {
  const auto remaining = adopted_remaining();
  if (remaining < kFramePrefixLength) return std::nullopt;
  const auto length = read_length(adopted_.data() + adopted_pos_);
  if (remaining - kFramePrefixLength < length) {
    // Keep the partial frame in the growable buffer, with room for more.
    move_adopted_into_buffer(std::min(length + kFramePrefixLength - remaining, kReserveAheadLimit));
    return std::nullopt;
  }
  auto frame = length == 0 ? SharedBytes() : adopted_.slice(adopted_pos_ + kFramePrefixLength, length);
  adopted_pos_ += kFramePrefixLength + length;
  if (adopted_pos_ == adopted_.size()) {
    adopted_ = SharedBytes();
    adopted_pos_ = 0;
  }
  logger_for(kLogTarget)->trace("<-- Decoded frame: {} bytes", length);
  return frame;
}

std::optional<SharedBytes> FrameDecoder::next_frame() {
  if (adopted_remaining() > 0) return take_adopted_frame();
  if (buffer_.size() < kFramePrefixLength) return std::nullopt;
  const auto length = read_length(buffer_.data());
  if (buffer_.size() - kFramePrefixLength >= length) {
    // Hand the buffer over to shared storage so this frame and any that
    // follow in it are views, not copies; new bytes go to a fresh buffer.
    adopted_ = SharedBytes(std::move(buffer_));
    adopted_pos_ = 0;
    buffer_ = Bytes();
    grown_ = false;
    return take_adopted_frame();
  }
  const auto needed = std::min(length + kFramePrefixLength - buffer_.size(), kReserveAheadLimit);
  if (buffer_.capacity() - buffer_.size() < needed) reserve_more(std::max(needed, kSmallBuffer));
  return std::nullopt;
}

}  // namespace ferrule::ferrobase::noise::framing
