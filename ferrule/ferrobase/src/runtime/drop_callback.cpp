#include "ferrule/ferrobase/src/runtime/drop_callback.h"

#include <utility>

namespace ferrule::ferrobase::runtime {

DropCallback::~DropCallback() { fire(); }

std::move_only_function<void()> DropCallback::take() noexcept {
  const std::lock_guard guard(lock_);
  return std::exchange(callback_, nullptr);
}

void DropCallback::disarm() noexcept {
  // Destroyed outside the lock: the callback's captures may own other guards.
  std::move_only_function<void()> taken = take();
}

void DropCallback::fire() {
  std::move_only_function<void()> taken = take();
  if (taken) taken();
}

bool DropCallback::is_armed() const noexcept {
  const std::lock_guard guard(lock_);
  return static_cast<bool>(callback_);
}

}  // namespace ferrule::ferrobase::runtime
