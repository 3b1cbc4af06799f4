// async_hold.h - the one guard type of the project's async locks: a hold on
// an AsyncMutex, an AsyncRwLock (shared or exclusive) or one permit of an
// AsyncSemaphore, given back when the hold is destroyed or released.
//
//   auto hold = co_await mutex.lock();   // released at the end of the scope
//   hold.release();                      // or earlier, by hand
//
// A hold is move-only and may be moved to, and dropped on, any thread.
#ifndef FERRULE_FERROBASE_SUPPORT_ASYNC_HOLD_H
#define FERRULE_FERROBASE_SUPPORT_ASYNC_HOLD_H

#include <memory>
#include <utility>

namespace ferrule::ferrobase::support {

class [[nodiscard]] AsyncHold {
 public:
  /// Gives a hold back; `shared` tells a read-write lock which kind it was.
  using ReleaseFn = void (*)(void* lock, bool shared) noexcept;

  AsyncHold() = default;
  /// For the lock types: a hold on `lock` that `release` gives back.
  /// `keep_alive` keeps a shared-owned lock alive while the hold lives.
  AsyncHold(void* lock, ReleaseFn release_fn, bool shared, std::shared_ptr<void> keep_alive = {}) noexcept
      : lock_(lock), release_(release_fn), shared_(shared), keep_alive_(std::move(keep_alive)) {}

  AsyncHold(AsyncHold&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)),
        release_(other.release_),
        shared_(other.shared_),
        keep_alive_(std::move(other.keep_alive_)) {}
  AsyncHold& operator=(AsyncHold&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::exchange(other.lock_, nullptr);
      release_ = other.release_;
      shared_ = other.shared_;
      keep_alive_ = std::move(other.keep_alive_);
    }
    return *this;
  }
  AsyncHold(const AsyncHold&) = delete;
  AsyncHold& operator=(const AsyncHold&) = delete;
  ~AsyncHold() { release(); }

  /// Gives the hold back now; does nothing when it was already given back.
  void release() noexcept {
    if (void* lock = std::exchange(lock_, nullptr)) release_(lock, shared_);
    keep_alive_.reset();
  }
  /// Whether this object still holds its lock.
  [[nodiscard]] bool owns() const noexcept { return lock_ != nullptr; }
  explicit operator bool() const noexcept { return owns(); }

 private:
  void* lock_ = nullptr;
  ReleaseFn release_ = nullptr;
  bool shared_ = false;
  std::shared_ptr<void> keep_alive_;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ASYNC_HOLD_H
