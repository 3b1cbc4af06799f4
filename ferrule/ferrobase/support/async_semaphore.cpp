#include "ferrule/ferrobase/support/async_semaphore.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace ferrule::ferrobase::support {

using AcquireResult = std::expected<AsyncHold, SemaphoreClosed>;

namespace {

/// A queued acquire. Completing it posts the outcome to the task's
/// executor, never inline; a waiter destroyed unserved drops its outcome,
/// which gives a granted permit back.
class SemaphoreWaiter {
 public:
  virtual ~SemaphoreWaiter() = default;
  virtual void complete(AcquireResult result) = 0;
};

template <class Handler>
class SemaphoreHandlerWaiter final : public SemaphoreWaiter {
 public:
  explicit SemaphoreHandlerWaiter(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}

  void complete(AcquireResult result) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), result = std::move(result), work = std::move(work_)]() mutable {
      std::move(handler)(std::move(result));
    });
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  Handler handler_;
};

}  // namespace

struct AsyncSemaphore::State {
  explicit State(std::size_t permits) : available(permits) {}
  mutable std::mutex mutex;
  std::size_t available;
  bool closed = false;
  std::deque<std::unique_ptr<SemaphoreWaiter>> waiters;
};

AsyncHold AsyncSemaphore::permit() {
  // The hold keeps the semaphore alive until the permit is given back.
  return AsyncHold(this, &AsyncSemaphore::release_permit, /*shared=*/false, shared_from_this());
}

void AsyncSemaphore::release_permit(void* opaque, bool /*shared*/) noexcept {
  auto& state = *static_cast<AsyncSemaphore*>(opaque)->state_;
  std::unique_lock guard(state.mutex);
  if (state.waiters.empty() || state.closed) {
    ++state.available;
    return;
  }
  // The permit goes straight to the oldest waiter.
  auto next = std::move(state.waiters.front());
  state.waiters.pop_front();
  guard.unlock();
  next->complete(static_cast<AsyncSemaphore*>(opaque)->permit());
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_unique<State>(permits)) {}
AsyncSemaphore::~AsyncSemaphore() = default;

std::optional<AsyncHold> AsyncSemaphore::try_acquire() {
  std::lock_guard guard(state_->mutex);
  if (state_->closed || state_->available == 0 || !state_->waiters.empty()) return std::nullopt;
  --state_->available;
  return permit();
}

Task<AcquireResult> AsyncSemaphore::acquire() {
  {
    std::lock_guard guard(state_->mutex);
    if (state_->closed) co_return std::unexpected(SemaphoreClosed{});
    if (state_->available > 0 && state_->waiters.empty()) {
      --state_->available;
      co_return permit();
    }
  }
  auto initiation = [self = shared_from_this()](auto handler) {
    auto waiter = std::make_unique<SemaphoreHandlerWaiter<decltype(handler)>>(std::move(handler));
    std::unique_lock guard(self->state_->mutex);
    if (self->state_->closed) {
      guard.unlock();
      waiter->complete(std::unexpected(SemaphoreClosed{}));
      return;
    }
    if (self->state_->available > 0 && self->state_->waiters.empty()) {
      --self->state_->available;
      guard.unlock();
      waiter->complete(self->permit());
      return;
    }
    self->state_->waiters.push_back(std::move(waiter));
  };
  // Named locals, not temporaries, inside the co_await: GCC 12 may destroy
  // non-trivial temporaries of an await expression twice.
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(AcquireResult)>(std::move(initiation),
                                                                                          asio::use_awaitable);
  co_return co_await std::move(waiting);
}

void AsyncSemaphore::close() {
  std::deque<std::unique_ptr<SemaphoreWaiter>> failed;
  {
    std::lock_guard guard(state_->mutex);
    state_->closed = true;
    failed.swap(state_->waiters);
  }
  for (auto& waiter : failed) waiter->complete(std::unexpected(SemaphoreClosed{}));
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard guard(state_->mutex);
  return state_->available;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard guard(state_->mutex);
  return state_->waiters.size();
}

}  // namespace ferrule::ferrobase::support
