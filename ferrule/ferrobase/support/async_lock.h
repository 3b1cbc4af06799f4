// async_lock.h - FIFO-fair locks for coroutines: a mutex and a read-write
// lock. A task that cannot take the lock is suspended (its thread stays
// free) and queued; waiters are served strictly in arrival order, and
// consecutive shared waiters of a read-write lock are let in together.
// A waiter is resumed on its own executor, never inside the releasing call.
// Both are usable from tasks on any executor and any thread.
//
//   auto hold = co_await mutex.lock();
//   auto reading = co_await table_lock.lock_shared();
//
// The lock object must outlive every hold and every waiting task.
#ifndef FERRULE_FERROBASE_SUPPORT_ASYNC_LOCK_H
#define FERRULE_FERROBASE_SUPPORT_ASYNC_LOCK_H

#include <cstddef>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_hold.h"

namespace ferrule::ferrobase::support {

namespace detail {
struct FairLockState;
}  // namespace detail

/// Any number of shared holders or one exclusive holder.
class AsyncRwLock {
 public:
  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  /// Suspends until the calling task holds the lock exclusively.
  [[nodiscard]] Task<AsyncHold> lock();
  /// Suspends until the calling task holds the lock shared.
  [[nodiscard]] Task<AsyncHold> lock_shared();
  /// The exclusive hold when it can be taken at once (free, nobody queued).
  [[nodiscard]] std::optional<AsyncHold> try_lock();
  /// A shared hold when it can be taken at once (no writer, nobody queued).
  [[nodiscard]] std::optional<AsyncHold> try_lock_shared();

  /// Tasks queued for the lock, for diagnostics and tests.
  [[nodiscard]] std::size_t waiting() const;

 private:
  std::unique_ptr<detail::FairLockState> state_;
};

/// One holder at a time.
class AsyncMutex {
 public:
  AsyncMutex() = default;

  /// Suspends until the calling task holds the mutex.
  [[nodiscard]] Task<AsyncHold> lock() { return lock_.lock(); }
  /// The hold when the mutex is free and nobody is queued.
  [[nodiscard]] std::optional<AsyncHold> try_lock() { return lock_.try_lock(); }
  /// Tasks queued for the mutex, for diagnostics and tests.
  [[nodiscard]] std::size_t waiting() const { return lock_.waiting(); }

 private:
  AsyncRwLock lock_;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ASYNC_LOCK_H
