#include "ferrule/src/pair/qr_rotation_slot.h"

#include <utility>

#include "ferrule/src/pair/qr_rotation.h"

namespace ferrule::pair {

ferrule::ferrobase::support::Task<void> QrRotationSlot::store(std::shared_ptr<QrRotationControl> control) {
  const auto hold = co_await lock_.lock();
  control_ = std::move(control);
}

ferrule::ferrobase::support::Task<std::shared_ptr<QrRotationControl>> QrRotationSlot::current() {
  const auto hold = co_await lock_.lock();
  co_return control_;
}

ferrule::ferrobase::support::Task<bool> stop_kept_qr_rotation(std::shared_ptr<QrRotationSlot> slot) {
  if (!slot) co_return false;
  const auto hold = co_await slot->lock_.lock();
  if (!slot->control_) co_return false;
  slot->control_->stop();
  co_return true;
}

ferrule::ferrobase::support::Task<void> stop_qr_rotation(std::shared_ptr<QrRotationSlot> slot) {
  auto stopping = stop_kept_qr_rotation(std::move(slot));
  static_cast<void>(co_await std::move(stopping));
}

}  // namespace ferrule::pair
