#include "ferrule/storages/sqlite-storage/src/shared/detail/job_completion.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "ferrule/ferrobase/support/spin_advisor.h"

namespace ferrule::storages::sqlite_storage::shared::detail {

namespace {

using Clock = std::chrono::steady_clock;
using ferrule::ferrobase::support::cpu_relax;
using ferrule::ferrobase::support::SpinAdvisor;

/// How long the awaiting side looks for the outcome before it sleeps:
/// about the hand-off plus a single-row statement on a slow machine.
constexpr std::chrono::microseconds kAwaitPoll{60};

/// The awaiting side's advisor, one per runtime thread. Fetched afresh after
/// each suspension: a coroutine may resume on another thread of its
/// runtime.
SpinAdvisor& awaiting_advisor() {
  thread_local SpinAdvisor advisor;
  return advisor;
}

}  // namespace

void JobCompletion::finish() noexcept {
  if (state_.exchange(kFinished, std::memory_order_acq_rel) != kSleeping) return;
  auto resume = std::move(resume_);
  resume();
}

ferrule::ferrobase::support::Task<void> JobCompletion::wait() {
  if (state_.load(std::memory_order_acquire) == kFinished) co_return;
  if (awaiting_advisor().should_spin()) {
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + kAwaitPoll;
    for (;;) {
      // Let the runtime's other handlers run, then look again.
      auto yielding = asio::post(executor, asio::use_awaitable);
      co_await std::move(yielding);
      if (state_.load(std::memory_order_acquire) == kFinished) {
        awaiting_advisor().on_hit();
        co_return;
      }
      if (Clock::now() >= deadline) break;
    }
    awaiting_advisor().on_miss();
  }
  // Sleep until the job resumes us. The initiation holds a plain pointer:
  // GCC 12 may destroy a temporary inside a co_await expression twice.
  const auto initiation = [self = this](auto handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    self->resume_ = [handler = std::move(handler), work = std::move(work)]() mutable {
      // The job's thread counts as work of the runtime until post() has
      // returned: otherwise the runtime could run the handler, run out of
      // work and be destroyed while this thread is still inside post().
      const auto posting = work;
      const auto target = work.get_executor();
      asio::post(target, [handler = std::move(handler), work = std::move(work)]() mutable { std::move(handler)(); });
    };
    int expected = kRunning;
    if (self->state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) return;
    // The job finished meanwhile: resume through a post, never inline.
    auto resume = std::move(self->resume_);
    resume();
  };
  auto sleeping = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
  co_await std::move(sleeping);
}

}  // namespace ferrule::storages::sqlite_storage::shared::detail
