// async_runtime.h - what the protocol client is given to run on: an
// executor for its tasks, sleeps, and a pool for blocking jobs. The client
// never reaches for Asio's timers or threads itself, so tests run it on a
// manual clock and production on the account's own runtime.
//
//   auto runtime = std::make_shared<AsioRuntime>(io.get_executor(), clock, pool.get_executor());
//   runtime->spawn(keepalive(client), "keepalive");
//   co_await runtime->sleep(std::chrono::seconds(20));
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_ASYNC_RUNTIME_H
#define FERRULE_FERROBASE_SRC_RUNTIME_ASYNC_RUNTIME_H

#include <functional>
#include <string_view>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::runtime {

using support::WaitOutcome;
using Duration = support::Clock::Duration;

/// A job for the blocking pool. It owns everything it uses.
using BlockingJob = std::move_only_function<void()>;

/// The async runtime of one account's protocol client. Implementations are
/// shared by the client's tasks and outlive all of them.
class AsyncRuntime {
 public:
  virtual ~AsyncRuntime() = default;

  /// The executor the client's tasks run on.
  [[nodiscard]] virtual asio::any_io_executor executor() const = 0;
  /// The executor of the blocking pool, for components that post work
  /// there themselves (a Noise socket seals large frames on it). By
  /// default the task executor.
  [[nodiscard]] virtual asio::any_io_executor blocking_executor() const { return executor(); }

  /// Starts `task` on the executor without waiting for it. A stray
  /// exception ends the process, logged under `name` (a string literal).
  virtual void spawn(support::Task<void> task, std::string_view name) = 0;

  /// Waits `duration`: Reached when it has passed, Cancelled when the
  /// waiting task is cancelled first.
  [[nodiscard]] virtual support::Task<WaitOutcome> sleep(Duration duration) = 0;

  /// Hands `job` to the blocking pool. A pool that is shutting down may
  /// drop the job without running it; the job's destructor runs either way.
  virtual void submit_blocking(BlockingJob job) = 0;
};

/// The runtime over an Asio executor, a clock for sleeps and an executor
/// for blocking jobs (a thread pool's). Holds references: the clock and the
/// executors' owners must outlive the runtime.
class AsioRuntime final : public AsyncRuntime {
 public:
  AsioRuntime(asio::any_io_executor executor, support::Clock& clock, asio::any_io_executor blocking);

  [[nodiscard]] asio::any_io_executor executor() const override { return executor_; }
  [[nodiscard]] asio::any_io_executor blocking_executor() const override { return blocking_; }
  void spawn(support::Task<void> task, std::string_view name) override;
  [[nodiscard]] support::Task<WaitOutcome> sleep(Duration duration) override;
  void submit_blocking(BlockingJob job) override;

  /// The clock the sleeps use.
  [[nodiscard]] support::Clock& clock() const noexcept { return clock_; }

 private:
  asio::any_io_executor executor_;
  support::Clock& clock_;
  asio::any_io_executor blocking_;
};

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_ASYNC_RUNTIME_H
