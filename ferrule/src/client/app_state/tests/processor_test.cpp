#include "ferrule/src/client/app_state/processor.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/app_state/processor_slot.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::app_state {
namespace {

using ferrule::ferrobase::appstate::keys::expand_app_state_keys;
using testkit::support::run_task;

constexpr const char* kAspInitLine = "Initializing AppStateProcessor for the first time.";

/// Debug lines of the app-state target, collected while it lives.
class AspDebugCapture {
 public:
  AspDebugCapture()
      : logger_(ferrule::ferrobase::support::logger_for(kAppStateLogTarget)),
        previous_(logger_->level()),
        capture_(kAppStateLogTarget) {
    logger_->set_level(spdlog::level::debug);
  }
  ~AspDebugCapture() { logger_->set_level(previous_); }
  [[nodiscard]] std::size_t init_lines() const {
    const auto lines = capture_.lines();
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [](const std::string& line) { return line.find(kAspInitLine) != std::string::npos; }));
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum previous_;
  testkit::support::LogCapture capture_;
};

struct AspHandles {
  boost::asio::io_context io;
  ferrule::ferrobase::support::ManualClock clock;
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, io.get_executor());
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store =
      std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr);
};

std::vector<std::uint8_t> asp_bytes(std::initializer_list<std::uint8_t> bytes) { return bytes; }

TEST(AppStateProcessorSlot, EveryCallerGetsTheSameProcessorAndOnlyTheFirstLogs) {
  AspHandles handles;
  AspDebugCapture capture;
  AppStateProcessorSlot slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_EQ(capture.init_lines(), 0u);
  const auto first = slot.get_or_create(handles.store, handles.runtime);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->store(), handles.store);
  EXPECT_EQ(first->runtime(), handles.runtime);
  // Later callers get the same processor; their handles are not used.
  AspHandles other;
  const auto second = slot.get_or_create(other.store, other.runtime);
  const auto third = slot.get_or_create(nullptr, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  EXPECT_EQ(slot.get(), first);
  EXPECT_EQ(second->store(), handles.store);
  EXPECT_EQ(capture.init_lines(), 1u);
  // Callers share ownership: the slot and the three references.
  EXPECT_EQ(first.use_count(), 4);
}

TEST(AppStateProcessorSlot, ConcurrentFirstCallsCreateOneProcessor) {
  AspHandles handles;
  AspDebugCapture capture;
  AppStateProcessorSlot slot;
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<AppStateProcessor>> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[static_cast<std::size_t>(i)] = slot.get_or_create(handles.store, handles.runtime);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& processor : seen) EXPECT_EQ(processor, seen[0]);
  EXPECT_EQ(capture.init_lines(), 1u);
}

TEST(AppStateProcessorKeyCache, LooksUpByExactKeyIdBytes) {
  AspHandles handles;
  AppStateProcessor processor(handles.store, handles.runtime);
  EXPECT_EQ(run_task(processor.cached_key_count()), 0u);
  const auto id = asp_bytes({0, 0, 0, 1});
  const auto keys = std::make_shared<const ExpandedAppStateKeys>(expand_app_state_keys(asp_bytes({7, 7})));
  EXPECT_EQ(run_task(processor.cached_keys(id)), nullptr);
  run_task(processor.remember_keys(id, keys));

  const struct {
    std::vector<std::uint8_t> key_id;
    bool hit;
  } cases[] = {
      {asp_bytes({0, 0, 0, 1}), true},
      {asp_bytes({0, 0, 0}), false},        // a prefix
      {asp_bytes({0, 0, 0, 1, 0}), false},  // longer
      {asp_bytes({0, 0, 0, 2}), false},
      {{}, false},
  };
  for (const auto& c : cases) {
    const auto found = run_task(processor.cached_keys(c.key_id));
    EXPECT_EQ(found == keys, c.hit) << c.key_id.size();
    if (!c.hit) {
      EXPECT_EQ(found, nullptr);
    }
  }
  EXPECT_EQ(run_task(processor.cached_key_count()), 1u);
}

TEST(AppStateProcessorKeyCache, ALaterEntryForTheSameIdReplacesTheFirst) {
  AspHandles handles;
  AppStateProcessor processor(handles.store, handles.runtime);
  const auto id = asp_bytes({9});
  const auto first = std::make_shared<const ExpandedAppStateKeys>(expand_app_state_keys(asp_bytes({1})));
  const auto second = std::make_shared<const ExpandedAppStateKeys>(expand_app_state_keys(asp_bytes({2})));
  const auto other = std::make_shared<const ExpandedAppStateKeys>(expand_app_state_keys(asp_bytes({3})));
  run_task(processor.remember_keys(id, first));
  run_task(processor.remember_keys(asp_bytes({8}), other));
  run_task(processor.remember_keys(id, second));
  EXPECT_EQ(run_task(processor.cached_keys(id)), second);
  EXPECT_EQ(run_task(processor.cached_keys(asp_bytes({8}))), other);
  EXPECT_EQ(run_task(processor.cached_key_count()), 2u);
  // What a caller already holds stays valid after the replacement.
  EXPECT_EQ(first->index_key, expand_app_state_keys(asp_bytes({1})).index_key);
}

}  // namespace
}  // namespace ferrule::client::app_state
