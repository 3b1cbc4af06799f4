#include "ferrule/ferrobase/src/socket/detail/outbound_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ferrule::ferrobase::socket::detail {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::SharedBytes;

OutboundBuffer::OutboundBuffer(std::size_t capacity) : storage_(std::make_shared<Bytes>(capacity)) {}

void OutboundBuffer::start_batch() {
  size_ = 0;
  if (storage_.use_count() == 1) {
    // Whoever read the last view released it; its reads happen before the
    // writes of this batch.
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  storage_ = std::make_shared<Bytes>(storage_->size());
}

void OutboundBuffer::reserve(std::size_t total) {
  if (total <= storage_->size()) return;
  auto grown = std::make_shared<Bytes>(std::max(total, storage_->size() * 2));
  if (size_ > 0) std::memcpy(grown->data(), storage_->data(), size_);
  storage_ = std::move(grown);
}

std::span<std::uint8_t> OutboundBuffer::extend(std::size_t length) noexcept {
  const std::span<std::uint8_t> room(storage_->data() + size_, length);
  size_ += length;
  return room;
}

void OutboundBuffer::truncate(std::size_t size) noexcept {
  size_ = std::min(size_, size);
}

SharedBytes OutboundBuffer::take() {
  auto bytes = SharedBytes::share(storage_, 0, size_);
  size_ = 0;
  return bytes;
}

SharedBytes OutboundBuffer::view(std::size_t offset, std::size_t length) const {
  return SharedBytes::share(storage_, offset, length);
}

void OutboundBuffer::renew(std::size_t capacity) {
  storage_ = std::make_shared<Bytes>(capacity);
  size_ = 0;
}

}  // namespace ferrule::ferrobase::socket::detail
