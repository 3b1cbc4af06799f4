// async_mutex.h - a mutex for coroutines: lock() suspends the task while
// another task holds it; each unlock wakes one waiting task. try_lock()
// never suspends. Usable from tasks on any executor and any thread.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_ASYNC_MUTEX_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_ASYNC_MUTEX_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrobase_libsignal::protocol::storage {

class AsyncMutex {
 public:
  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  /// Suspends until the mutex is held by the calling task.
  ferrule_support::Task<void> lock();
  /// Takes the mutex when it is free at once.
  [[nodiscard]] bool try_lock();
  void unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Holds an AsyncMutex until destroyed or released.
class AsyncLockGuard {
 public:
  AsyncLockGuard() = default;
  explicit AsyncLockGuard(AsyncMutex& m) : m_(&m) {}
  AsyncLockGuard(AsyncLockGuard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
  AsyncLockGuard& operator=(AsyncLockGuard&& o) noexcept {
    if (this != &o) {
      release();
      m_ = o.m_;
      o.m_ = nullptr;
    }
    return *this;
  }
  ~AsyncLockGuard() { release(); }
  void release() {
    if (m_ != nullptr) m_->unlock();
    m_ = nullptr;
  }
  [[nodiscard]] bool owns() const noexcept { return m_ != nullptr; }

 private:
  AsyncMutex* m_ = nullptr;
};

/// Locks `m` and returns the guard.
ferrule_support::Task<AsyncLockGuard> lock_guard(AsyncMutex& m);

}  // namespace ferrobase_libsignal::protocol::storage

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_ASYNC_MUTEX_H
