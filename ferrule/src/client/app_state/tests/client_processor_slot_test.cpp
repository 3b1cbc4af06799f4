#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/app_state/processor.h"
#include "ferrule/src/client/client.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::app_state {
namespace {

/// A client with a store, on a manual clock; never connected.
struct CpsClient {
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  ferrule::ferrobase::support::ManualClock clock;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, pool.get_executor());
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store =
      std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr);
  std::shared_ptr<Client> client = Client::create(
      {.runtime = runtime, .id_prefix_bytes = std::array<std::uint8_t, 2>{4, 2}, .store = store});
  ~CpsClient() { pool.join(); }
};

std::size_t cps_init_lines(const testkit::support::LogCapture& capture) {
  const auto lines = capture.lines();
  return static_cast<std::size_t>(std::ranges::count_if(lines, [](const std::string& line) {
    return line.find("Initializing AppStateProcessor for the first time.") != std::string::npos;
  }));
}

class ClientAppStateProcessor : public ::testing::Test {
 protected:
  ClientAppStateProcessor() : logger_(ferrule::ferrobase::support::logger_for(kAppStateLogTarget)) {
    previous_ = logger_->level();
    logger_->set_level(spdlog::level::debug);
  }
  ~ClientAppStateProcessor() override { logger_->set_level(previous_); }

  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum previous_{};
  testkit::support::LogCapture capture_{kAppStateLogTarget};
};

TEST_F(ClientAppStateProcessor, IsBuiltOnceFromTheClientsStoreAndRuntime) {
  CpsClient c;
  EXPECT_EQ(cps_init_lines(capture_), 0u);
  const auto first = c.client->app_state_processor();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->store(), c.store);
  EXPECT_EQ(first->runtime(), c.runtime);
  EXPECT_EQ(c.client->app_state_processor(), first);
  EXPECT_EQ(c.client->app_state_processor(), first);
  EXPECT_EQ(cps_init_lines(capture_), 1u);
  // Another client has a processor of its own.
  CpsClient other;
  const auto theirs = other.client->app_state_processor();
  EXPECT_NE(theirs, first);
  EXPECT_EQ(theirs->store(), other.store);
  EXPECT_EQ(cps_init_lines(capture_), 2u);
}

TEST_F(ClientAppStateProcessor, ConcurrentFirstCallersShareOneProcessor) {
  CpsClient c;
  constexpr int kCallers = 8;
  std::vector<std::shared_ptr<AppStateProcessor>> seen(kCallers);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kCallers) std::this_thread::yield();
      seen[static_cast<std::size_t>(i)] = c.client->app_state_processor();
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& processor : seen) EXPECT_EQ(processor, seen[0]);
  EXPECT_EQ(cps_init_lines(capture_), 1u);
}

}  // namespace
}  // namespace ferrule::client::app_state
