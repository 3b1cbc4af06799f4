// flush_host_fixture.h - a stand-in client for the coalesced flush's tests:
// a connection generation, the flush slot, a self-reference the test sets,
// and a flush pass that records its calls, can fail or be held at its
// start; a runtime that counts the tasks it starts and tells when they end.
#ifndef FERRULE_SRC_SIGNAL_FLUSH_TESTS_FLUSH_HOST_FIXTURE_H
#define FERRULE_SRC_SIGNAL_FLUSH_TESTS_FLUSH_HOST_FIXTURE_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/signal_flush/signal_flush.h"

namespace ferrule::signal_flush::testing {

using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;

/// Runs tasks on `inner` (or sleeps not at all when `inner` is null, on
/// `executor`), counting the tasks started and those still alive.
class CountingRuntime final : public AsyncRuntime {
 public:
  CountingRuntime(std::shared_ptr<AsyncRuntime> inner, asio::any_io_executor executor)
      : inner_(std::move(inner)), executor_(std::move(executor)) {}

  [[nodiscard]] asio::any_io_executor executor() const override { return executor_; }
  void spawn(Task<void> task, std::string_view name) override {
    started_.fetch_add(1);
    {
      std::lock_guard lock(mutex_);
      ++alive_;
    }
    asio::co_spawn(executor_, watch(std::move(task)),
                   ferrule::ferrobase::support::log_stray_exception{"flush test task"});
    (void)name;
  }
  [[nodiscard]] Task<WaitOutcome> sleep(ferrule::ferrobase::runtime::Duration duration) override {
    if (inner_) co_return co_await inner_->sleep(duration);
    co_await asio::post(executor_, asio::use_awaitable);
    co_return WaitOutcome::Reached;
  }
  void submit_blocking(ferrule::ferrobase::runtime::BlockingJob job) override { job(); }

  [[nodiscard]] int started() const { return started_.load(); }
  [[nodiscard]] int alive() {
    std::lock_guard lock(mutex_);
    return alive_;
  }
  /// Waits (any thread) until no started task is alive; false when the
  /// safety limit passed first.
  bool wait_all_ended() {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(60), [&] { return alive_ == 0; });
  }

 private:
  Task<void> watch(Task<void> task) {
    co_await std::move(task);
    std::lock_guard lock(mutex_);
    --alive_;
    ended_.notify_all();
  }

  std::shared_ptr<AsyncRuntime> inner_;
  asio::any_io_executor executor_;
  std::atomic<int> started_{0};
  std::mutex mutex_;
  std::condition_variable ended_;
  int alive_ = 0;
};

class TestHost final : public FlushHost, public std::enable_shared_from_this<TestHost> {
 public:
  explicit TestHost(std::shared_ptr<AsyncRuntime> runtime) : runtime_(std::move(runtime)) {}

  [[nodiscard]] std::uint64_t connection_generation() const noexcept override { return generation.load(); }
  [[nodiscard]] FlushSlot& flush_slot() noexcept override { return slot; }
  [[nodiscard]] std::weak_ptr<FlushHost> flush_self() const noexcept override {
    if (!self_set) return {};
    return std::const_pointer_cast<TestHost>(shared_from_this());
  }
  [[nodiscard]] std::shared_ptr<AsyncRuntime> flush_runtime() const override { return runtime_; }
  [[nodiscard]] Task<std::expected<void, InboundCommitError>> flush_pass() override {
    const int in_flight = passes_in_flight.fetch_add(1) + 1;
    int seen = max_passes_in_flight.load();
    while (in_flight > seen && !max_passes_in_flight.compare_exchange_weak(seen, in_flight)) {
    }
    if (on_pass) on_pass();
    passes.fetch_add(1);
    if (hold) auto held = co_await hold->lock();
    passes_in_flight.fetch_sub(1);
    if (failures_left.load() > 0) {
      failures_left.fetch_sub(1);
      co_return std::unexpected(InboundCommitError::drain_commit_failed());
    }
    co_return std::expected<void, InboundCommitError>{};
  }

  std::atomic<std::uint64_t> generation{1};
  std::atomic<bool> self_set{true};
  FlushSlot slot;
  std::atomic<int> passes{0};
  std::atomic<int> failures_left{0};
  std::atomic<int> passes_in_flight{0};
  std::atomic<int> max_passes_in_flight{0};
  /// Called at the start of each pass (the test's probe).
  std::function<void()> on_pass;
  /// When set and locked, passes wait at their start until it is released.
  std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> hold;

 private:
  std::shared_ptr<AsyncRuntime> runtime_;
};

}  // namespace ferrule::signal_flush::testing

#endif  // FERRULE_SRC_SIGNAL_FLUSH_TESTS_FLUSH_HOST_FIXTURE_H
