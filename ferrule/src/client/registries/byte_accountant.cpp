#include "ferrule/src/client/registries/byte_accountant.h"

#include <algorithm>
#include <limits>

namespace ferrule::client::registries {

void ByteReservation::update(std::uint64_t size) {
  const std::lock_guard lock(accountant_->mutex_);
  auto& a = *accountant_;
  if (a.epoch_ == epoch_) {
    if (size > last_size_) {
      const std::uint64_t grow = size - last_size_;
      a.total_ = grow > std::numeric_limits<std::uint64_t>::max() - a.total_ ? std::numeric_limits<std::uint64_t>::max()
                                                                             : a.total_ + grow;
      a.peak_ = std::max(a.peak_, a.total_);
    } else if (size < last_size_) {
      const std::uint64_t shrink = last_size_ - size;
      a.total_ = shrink > a.total_ ? 0 : a.total_ - shrink;
    }
  }
  last_size_ = size;
}

ByteReservation ByteAccountant::reserve() {
  const std::lock_guard lock(mutex_);
  return ByteReservation(shared_from_this(), epoch_);
}

void ByteAccountant::new_epoch() {
  const std::lock_guard lock(mutex_);
  ++epoch_;
  total_ = 0;
  peak_ = 0;
}

std::uint64_t ByteAccountant::total() const {
  const std::lock_guard lock(mutex_);
  return total_;
}

std::uint64_t ByteAccountant::peak() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace ferrule::client::registries
