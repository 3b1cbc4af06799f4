#include "ferrule/src/history_sync/sync_size.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ferrule::history_sync {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept {
  return a < b ? 0 : a - b;
}

}  // namespace

std::shared_ptr<SyncSizeCounter> SyncSizeCounter::create() {
  return std::shared_ptr<SyncSizeCounter>(new SyncSizeCounter());
}

SyncSizeHandle SyncSizeCounter::acquire(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  active_ = saturating_add(active_, 1);
  peak_active_ = std::max(peak_active_, active_);
  total_ = saturating_add(total_, bytes);
  peak_ = std::max(peak_, total_);
  return SyncSizeHandle(shared_from_this(), generation_, bytes);
}

std::uint64_t SyncSizeCounter::total_bytes() const {
  const std::lock_guard lock(mutex_);
  return total_;
}
std::uint64_t SyncSizeCounter::peak_bytes() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}
std::uint64_t SyncSizeCounter::active_tasks() const {
  const std::lock_guard lock(mutex_);
  return active_;
}
std::uint64_t SyncSizeCounter::peak_tasks() const {
  const std::lock_guard lock(mutex_);
  return peak_active_;
}
void SyncSizeCounter::reset() {
  const std::lock_guard lock(mutex_);
  ++generation_;
  total_ = 0;
  active_ = 0;
}

SyncSizeHandle::SyncSizeHandle(SyncSizeHandle&& other) noexcept
    : counter_(std::move(other.counter_)), generation_(other.generation_), size_(other.size_) {
  other.size_ = 0;
}

SyncSizeHandle& SyncSizeHandle::operator=(SyncSizeHandle&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = std::move(other.counter_);
    generation_ = other.generation_;
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void SyncSizeHandle::resize(std::uint64_t bytes) {
  if (counter_) {
    const std::lock_guard lock(counter_->mutex_);
    if (counter_->generation_ == generation_) {
      if (bytes >= size_) {
        counter_->total_ = saturating_add(counter_->total_, bytes - size_);
        counter_->peak_ = std::max(counter_->peak_, counter_->total_);
      } else {
        counter_->total_ = saturating_sub(counter_->total_, size_ - bytes);
      }
    }
  }
  size_ = bytes;
}

void SyncSizeHandle::release() noexcept {
  if (!counter_) return;
  {
    const std::lock_guard lock(counter_->mutex_);
    if (counter_->generation_ == generation_) {
      counter_->total_ = saturating_sub(counter_->total_, size_);
      counter_->active_ = saturating_sub(counter_->active_, 1);
    }
  }
  counter_.reset();
  size_ = 0;
}

}  // namespace ferrule::history_sync
