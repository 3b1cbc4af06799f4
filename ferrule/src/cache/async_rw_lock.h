// async_rw_lock.h - a read-write lock for coroutines: any number of shared
// holders or one exclusive holder. A task that cannot take it is suspended
// (its thread stays free) and queued; waiters are served in arrival order,
// consecutive shared waiters together. Usable from any executor and thread.
//
//   co_await lock.lock_shared();
//   SharedHold hold(lock);   // unlocks when it goes out of scope
#ifndef FERRULE_SRC_CACHE_ASYNC_RW_LOCK_H
#define FERRULE_SRC_CACHE_ASYNC_RW_LOCK_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::portable_cache {

class AsyncRwLock {
 public:
  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  /// Suspends until the calling task holds the lock exclusively.
  ferrule_support::Task<void> lock();
  /// Suspends until the calling task holds the lock shared.
  ferrule_support::Task<void> lock_shared();
  /// Takes the lock exclusively when that is possible at once.
  [[nodiscard]] bool try_lock();
  void unlock();
  void unlock_shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Releases an exclusive hold when destroyed (unless released before).
class ExclusiveHold {
 public:
  explicit ExclusiveHold(AsyncRwLock& lock) noexcept : lock_(&lock) {}
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold() { release(); }
  void release() noexcept {
    if (lock_ != nullptr) lock_->unlock();
    lock_ = nullptr;
  }

 private:
  AsyncRwLock* lock_;
};

/// Releases a shared hold when destroyed (unless released before).
class SharedHold {
 public:
  explicit SharedHold(AsyncRwLock& lock) noexcept : lock_(&lock) {}
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  ~SharedHold() { release(); }
  void release() noexcept {
    if (lock_ != nullptr) lock_->unlock_shared();
    lock_ = nullptr;
  }

 private:
  AsyncRwLock* lock_;
};

}  // namespace ferrule::portable_cache

#endif  // FERRULE_SRC_CACHE_ASYNC_RW_LOCK_H
