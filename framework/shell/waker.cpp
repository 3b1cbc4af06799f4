#include "framework/shell/waker.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace framework::shell {

// std::mutex cannot be left poisoned: a thread that fails while holding one
// releases it on unwinding, so a wake-up never fails.
struct Waker::ContextSlot {
  std::mutex mutex;
  std::shared_ptr<RepaintTarget> context;
};

struct Waker::WakeState {
  std::mutex mutex;
  std::condition_variable condition;
  bool woken = false;
};

Waker::Waker() : slot_(std::make_shared<ContextSlot>()), state_(std::make_shared<WakeState>()) {}

void Waker::wake() const {
  std::shared_ptr<RepaintTarget> context;
  {
    const std::lock_guard lock(slot_->mutex);
    context = slot_->context;
  }
  // The slot's lock is released before the wake state's is taken: the two
  // are never held together.
  if (context) context->request_repaint();
  {
    const std::lock_guard lock(state_->mutex);
    state_->woken = true;
  }
  state_->condition.notify_all();
}

void Waker::wake_after(std::chrono::nanoseconds delay) const {
  std::shared_ptr<RepaintTarget> context;
  {
    const std::lock_guard lock(slot_->mutex);
    context = slot_->context;
  }
  if (context) context->request_repaint_after(delay);
}

void Waker::attach(std::shared_ptr<RepaintTarget> context) const {
  const std::lock_guard lock(slot_->mutex);
  slot_->context = std::move(context);
}

void Waker::detach() const {
  // The context is released after the lock: its destructor may take locks of its own.
  std::shared_ptr<RepaintTarget> released;
  {
    const std::lock_guard lock(slot_->mutex);
    released = std::exchange(slot_->context, nullptr);
  }
}

bool Waker::attached() const {
  const std::lock_guard lock(slot_->mutex);
  return slot_->context != nullptr;
}

bool Waker::wait(std::optional<std::chrono::nanoseconds> timeout) const {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::unique_lock lock(state_->mutex);
  while (!state_->woken) {
    if (!timeout) {
      state_->condition.wait(lock);
      continue;
    }
    const auto left = *timeout - (Clock::now() - start);
    if (left <= std::chrono::nanoseconds::zero()) break;
    state_->condition.wait_for(lock, left);
  }
  return std::exchange(state_->woken, false);
}

}  // namespace framework::shell
