#include "ferrule/src/pair_code/cleanup_guard.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "testkit/support/run_task.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::pair_code {
namespace {

using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::ferrobase::runtime::BlockingJob;
using ferrule::ferrobase::runtime::Duration;
using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;

/// Runs spawned tasks on a test's io_context and counts them.
class TestRuntime : public AsyncRuntime {
 public:
  explicit TestRuntime(asio::io_context& io) : io_(io) {}
  [[nodiscard]] asio::any_io_executor executor() const override { return io_.get_executor(); }
  void spawn(Task<void> task, std::string_view name) override {
    ++spawned;
    asio::co_spawn(io_, std::move(task), ferrule::ferrobase::support::log_stray_exception{name});
  }
  [[nodiscard]] Task<WaitOutcome> sleep(Duration) override { co_return WaitOutcome::Reached; }
  void submit_blocking(BlockingJob job) override { job(); }

  int spawned = 0;

 private:
  asio::io_context& io_;
};

/// Stands in for the client: the release step records what it was given.
struct FakeClient {
  std::vector<std::string> released;
};

Task<void> release(std::shared_ptr<FakeClient> client, std::string payload) {
  client->released.push_back(std::move(payload));
  co_return;
}

CleanupGuard::ReleaseStep release_step(std::shared_ptr<FakeClient> client, std::string payload) {
  return [client = std::move(client), payload = std::move(payload)]() mutable {
    return release(std::move(client), std::move(payload));
  };
}

TEST(CleanupGuard, AnArmedGuardReleasesLaterOnTheRuntime) {
  asio::io_context io;
  auto runtime = std::make_shared<TestRuntime>(io);
  auto client = std::make_shared<FakeClient>();
  { const CleanupGuard guard(runtime, release_step(client, "ref-1")); }
  EXPECT_EQ(runtime->spawned, 1);
  EXPECT_TRUE(client->released.empty());  // dropping did not run the step
  EXPECT_GT(client.use_count(), 1);       // the pending task holds the client

  io.run();
  EXPECT_EQ(client->released, (std::vector<std::string>{"ref-1"}));
  EXPECT_EQ(client.use_count(), 1);
}

TEST(CleanupGuard, ADisarmedGuardDoesNothing) {
  asio::io_context io;
  auto runtime = std::make_shared<TestRuntime>(io);
  auto client = std::make_shared<FakeClient>();
  {
    CleanupGuard guard(runtime, release_step(client, "ref-2"));
    guard.disarm();
    EXPECT_FALSE(guard.armed());
  }
  io.run();
  EXPECT_EQ(runtime->spawned, 0);
  EXPECT_TRUE(client->released.empty());
  EXPECT_EQ(client.use_count(), 1);
}

TEST(CleanupGuard, AMovedGuardReleasesOnce) {
  asio::io_context io;
  auto runtime = std::make_shared<TestRuntime>(io);
  auto client = std::make_shared<FakeClient>();
  {
    CleanupGuard first(runtime, release_step(client, "ref-3"));
    const CleanupGuard second(std::move(first));
  }
  io.run();
  EXPECT_EQ(runtime->spawned, 1);
  EXPECT_EQ(client->released, (std::vector<std::string>{"ref-3"}));
}

// The request releasing its own outstanding code: the release runs at once
// and in order, a newer request's code stays, and dropping the guard
// afterwards starts no second release.
TEST(CleanupGuard, ReleasingTheOutstandingCodeDisarmsAndClearsOnlyItsOwnRequest) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a newer request" : "still current");
    asio::io_context io;
    auto runtime = std::make_shared<TestRuntime>(io);
    auto slot = std::make_shared<PairCodeSlot>();
    slot->state() = Requesting{.expires_at = 100, .sequence = 7};
    {
      CleanupGuard guard(runtime, [slot] { return clear_request(slot, 7); });
      if (replaced) slot->state() = Requesting{.expires_at = 200, .sequence = 8};
      testkit::support::run_task(io, release_outstanding(guard));
      EXPECT_FALSE(guard.armed());
      const auto* requesting = std::get_if<Requesting>(&slot->state());
      if (replaced) {
        ASSERT_NE(requesting, nullptr);
        EXPECT_EQ(requesting->sequence, 8u);
      } else {
        EXPECT_TRUE(std::holds_alternative<Idle>(slot->state()));
      }
    }
    EXPECT_EQ(runtime->spawned, 0) << "the dropped guard started nothing";
  }
}

TEST(CleanupGuard, ReleasingThroughAMovedFromGuardDoesNothing) {
  asio::io_context io;
  auto runtime = std::make_shared<TestRuntime>(io);
  auto client = std::make_shared<FakeClient>();
  CleanupGuard first(runtime, release_step(client, "ref-4"));
  CleanupGuard second(std::move(first));
  testkit::support::run_task(io, release_outstanding(first));
  EXPECT_TRUE(client->released.empty());
  testkit::support::run_task(io, release_outstanding(second));
  EXPECT_EQ(client->released, (std::vector<std::string>{"ref-4"}));
  EXPECT_EQ(runtime->spawned, 0);
}

}  // namespace
}  // namespace ferrule::pair_code
