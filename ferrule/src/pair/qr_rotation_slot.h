// qr_rotation_slot.h - where the running QR rotation's control is kept, so
// that pair-success and a written-off pairing code can stop it.
//
//   auto slot = std::make_shared<QrRotationSlot>();
//   co_await slot->store(control);              // when the rotation starts
//   co_await stop_qr_rotation(slot);            // pairing succeeded
//
// The slot's lock is an async mutex held only while the control is stored
// or stopped, never across anything else.
#ifndef FERRULE_SRC_PAIR_QR_ROTATION_SLOT_H
#define FERRULE_SRC_PAIR_QR_ROTATION_SLOT_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::pair {

class QrRotationControl;

class QrRotationSlot {
 public:
  /// Keeps `control` (replacing an earlier one).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> store(std::shared_ptr<QrRotationControl> control);
  /// The kept control, or null.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::shared_ptr<QrRotationControl>> current();

 private:
  friend ferrule::ferrobase::support::Task<bool> stop_kept_qr_rotation(std::shared_ptr<QrRotationSlot> slot);
  ferrule::ferrobase::support::AsyncMutex lock_;
  std::shared_ptr<QrRotationControl> control_;
};

/// Stops the rotation whose control the slot keeps (it ends at its next
/// wake-up); the control stays in the slot, stopped. With none kept it only
/// takes and releases the lock. Calling it again is harmless.
[[nodiscard]] ferrule::ferrobase::support::Task<void> stop_qr_rotation(std::shared_ptr<QrRotationSlot> slot);

/// The same, telling whether the slot kept a control (a rotation was
/// started) that was stopped now or before.
[[nodiscard]] ferrule::ferrobase::support::Task<bool> stop_kept_qr_rotation(std::shared_ptr<QrRotationSlot> slot);

}  // namespace ferrule::pair

#endif  // FERRULE_SRC_PAIR_QR_ROTATION_SLOT_H
