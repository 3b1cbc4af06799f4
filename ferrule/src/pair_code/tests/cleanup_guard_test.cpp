#include "ferrule/src/pair_code/cleanup_guard.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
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

}  // namespace
}  // namespace ferrule::pair_code
