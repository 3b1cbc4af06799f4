#include "ferrule/ferrobase/support/async_lock.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace ferrule::ferrobase::support {
namespace detail {

/// A queued task. Completing it posts the hold to the task's executor; a
/// waiter destroyed unserved (its context went away) drops the hold, which
/// gives the lock back.
class LockWaiter {
 public:
  explicit LockWaiter(bool exclusive) : exclusive_(exclusive) {}
  virtual ~LockWaiter() = default;
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;

  [[nodiscard]] bool exclusive() const noexcept { return exclusive_; }
  virtual void complete(AsyncHold hold) = 0;

 private:
  bool exclusive_;
};

template <class Handler>
class LockHandlerWaiter final : public LockWaiter {
 public:
  LockHandlerWaiter(bool exclusive, Handler handler)
      : LockWaiter(exclusive),
        work_(asio::make_work_guard(asio::get_associated_executor(handler))),
        handler_(std::move(handler)) {}

  void complete(AsyncHold hold) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), hold = std::move(hold), work = std::move(work_)]() mutable {
      std::move(handler)(std::move(hold));
    });
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  Handler handler_;
};

// `writer` and `readers` count the holders. A waiter is counted as a holder
// when it is granted, before it is resumed, so nobody can slip in between.
struct FairLockState {
  mutable std::mutex mutex;
  bool writer = false;
  std::size_t readers = 0;
  std::deque<std::unique_ptr<LockWaiter>> waiters;

  static void release(void* lock, bool shared) noexcept {
    static_cast<FairLockState*>(lock)->give_back(shared);
  }
  AsyncHold hold(bool shared) { return AsyncHold(this, &FairLockState::release, shared); }

  // Under `mutex`: whether a newcomer may take the lock without queueing.
  [[nodiscard]] bool free_for(bool exclusive) const {
    return waiters.empty() && !writer && (!exclusive || readers == 0);
  }
  // Under `mutex`: counts a newcomer or a granted waiter as a holder.
  void take(bool exclusive) {
    if (exclusive) {
      writer = true;
    } else {
      ++readers;
    }
  }

  void give_back(bool shared) noexcept {
    std::vector<std::unique_ptr<LockWaiter>> ready;
    {
      std::lock_guard guard(mutex);
      if (shared) {
        if (readers > 0) --readers;
      } else {
        writer = false;
      }
      // Grant in arrival order: one writer, or every reader up to the next
      // queued writer.
      while (!waiters.empty() && !writer) {
        const bool exclusive = waiters.front()->exclusive();
        if (exclusive && readers != 0) break;
        take(exclusive);
        ready.push_back(std::move(waiters.front()));
        waiters.pop_front();
      }
    }
    for (auto& waiter : ready) waiter->complete(hold(!waiter->exclusive()));
  }

  void enqueue(std::unique_ptr<LockWaiter> waiter) {
    const bool exclusive = waiter->exclusive();
    {
      std::lock_guard guard(mutex);
      if (!free_for(exclusive)) {
        waiters.push_back(std::move(waiter));
        return;
      }
      take(exclusive);
    }
    waiter->complete(hold(!exclusive));
  }

  std::optional<AsyncHold> try_take(bool exclusive) {
    std::lock_guard guard(mutex);
    if (!free_for(exclusive)) return std::nullopt;
    take(exclusive);
    return hold(!exclusive);
  }

  Task<AsyncHold> wait(bool exclusive) {
    if (auto at_once = try_take(exclusive)) co_return std::move(*at_once);
    // Named locals, not temporaries, inside the co_await: GCC 12 may destroy
    // non-trivial temporaries of an await expression twice.
    auto initiation = [this, exclusive](auto handler) {
      enqueue(std::make_unique<LockHandlerWaiter<decltype(handler)>>(exclusive, std::move(handler)));
    };
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(AsyncHold)>(std::move(initiation),
                                                                                        asio::use_awaitable);
    co_return co_await std::move(waiting);
  }
};

}  // namespace detail

AsyncRwLock::AsyncRwLock() : state_(std::make_unique<detail::FairLockState>()) {}
AsyncRwLock::~AsyncRwLock() = default;

Task<AsyncHold> AsyncRwLock::lock() { return state_->wait(/*exclusive=*/true); }
Task<AsyncHold> AsyncRwLock::lock_shared() { return state_->wait(/*exclusive=*/false); }
std::optional<AsyncHold> AsyncRwLock::try_lock() { return state_->try_take(/*exclusive=*/true); }
std::optional<AsyncHold> AsyncRwLock::try_lock_shared() { return state_->try_take(/*exclusive=*/false); }

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard guard(state_->mutex);
  return state_->waiters.size();
}

}  // namespace ferrule::ferrobase::support
