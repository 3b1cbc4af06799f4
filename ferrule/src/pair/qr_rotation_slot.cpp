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

ferrule::ferrobase::support::Task<void> stop_qr_rotation(std::shared_ptr<QrRotationSlot> slot) {
  if (!slot) co_return;
  const auto hold = co_await slot->lock_.lock();
  if (slot->control_) slot->control_->stop();
}

}  // namespace ferrule::pair
