// async_semaphore.h - a fair counting semaphore for coroutines, with owned
// permits.
//
//   ORVO_CO_TRY(permit, co_await semaphore->acquire());
//   ... // the permit goes back when `permit` is destroyed
//
// Waiters are served first come, first served: a released permit goes to
// the oldest waiter before a newcomer can take it. A closed semaphore fails
// every waiting and every later acquire with "semaphore closed". Permits may
// be moved to and dropped on any thread.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_ASYNC_SEMAPHORE_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_ASYNC_SEMAPHORE_H

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::storages::sqlite_storage::shared {

class AsyncSemaphore;

/// One permit of a semaphore; gives it back when destroyed or released.
class Permit {
 public:
  Permit() = default;
  explicit Permit(std::shared_ptr<AsyncSemaphore> semaphore) : semaphore_(std::move(semaphore)) {}
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      semaphore_ = std::move(other.semaphore_);
    }
    return *this;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  /// Gives the permit back now (no-op when already given back).
  void release();
  [[nodiscard]] bool held() const { return semaphore_ != nullptr; }

 private:
  std::shared_ptr<AsyncSemaphore> semaphore_;
};

/// The error of an acquire on a closed semaphore ("semaphore closed").
[[nodiscard]] ferrule::ferrobase::store_backend::BoxedError semaphore_closed_error();

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  [[nodiscard]] static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);

  /// Waits for one permit, in order of request. Completes on the awaiting
  /// coroutine's executor. Closed: StoreError::Database carrying
  /// semaphore_closed_error().
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::store_backend::StoreResult<Permit>> acquire();

  /// Fails every waiter and every later acquire.
  void close();

  [[nodiscard]] std::size_t available() const;
  [[nodiscard]] std::size_t waiting() const;

  /// One waiting acquire (type-erased completion).
  class Waiter {
   public:
    virtual ~Waiter() = default;
    virtual void complete(ferrule::ferrobase::store_backend::StoreResult<Permit> result) = 0;
  };

  /// Queues `waiter` or completes it at once. Used by acquire().
  void enqueue(std::unique_ptr<Waiter> waiter);

 private:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  friend class Permit;
  void give_back();

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_ASYNC_SEMAPHORE_H
