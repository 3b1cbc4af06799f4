// prekey_lock.cpp - the timed wait for the pre-key lock.
#include "ferrule/src/prekeys/prekey_lock.h"

#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::prekeys {

namespace {

/// Shared between the waiter and the task that queues for the lock.
struct LockWait {
  explicit LockWait(const asio::any_io_executor& executor) : taken(executor) {}
  std::mutex mutex;
  std::optional<AsyncHold> hold;
  bool abandoned = false;
  ferrule::ferrobase::runtime::Event taken;
};

Task<void> queue_for(std::shared_ptr<AsyncMutex> lock, std::shared_ptr<LockWait> wait) {
  auto locking = lock->lock();
  auto hold = co_await std::move(locking);
  {
    const std::lock_guard guard(wait->mutex);
    if (!wait->abandoned) wait->hold.emplace(std::move(hold));
  }
  // An abandoned wait lets the hold go here, at the end of this scope.
  wait->taken.fire();
}

Task<void> wait_taken(std::shared_ptr<LockWait> wait) {
  const auto outcome = co_await wait->taken.wait();
  static_cast<void>(outcome);
}

}  // namespace

Task<std::optional<AsyncHold>> lock_prekeys(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                                            std::shared_ptr<AsyncMutex> lock,
                                            ferrule::ferrobase::runtime::Duration limit) {
  if (auto at_once = lock->try_lock()) co_return std::move(*at_once);
  auto wait = std::make_shared<LockWait>(runtime->executor());
  asio::co_spawn(runtime->executor(), queue_for(lock, wait),
                 ferrule::ferrobase::support::log_stray_exception("prekey lock wait"));
  auto taken = wait_taken(wait);
  auto limited = ferrule::ferrobase::runtime::with_timeout(runtime, limit, std::move(taken));
  const bool in_time = co_await std::move(limited);
  static_cast<void>(in_time);
  const std::lock_guard guard(wait->mutex);
  if (wait->hold) {
    std::optional<AsyncHold> out(std::move(*wait->hold));
    wait->hold.reset();
    co_return out;
  }
  wait->abandoned = true;
  co_return std::nullopt;
}

GeneralError lock_timeout_error() { return GeneralError::msg("timed out waiting for the pre-key lock"); }

}  // namespace ferrule::prekeys
