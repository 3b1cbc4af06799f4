// The end of a connection's offline sync: one completion per connection,
// the drain tail and its publication tied to their connection generation,
// and the bounded wait for the end.
#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;

/// The receive pipeline's drain as the drain tail sees it, scripted.
class OfflineSyncDrain final : public InboundDrain {
 public:
  Task<DrainCommit> commit_pending() override {
    ++commits;
    if (gate) static_cast<void>(co_await gate->wait());
    co_return outcome;
  }
  bool has_pending() const override { return false; }
  void flush_buffered_offline_receipts() override { ++receipts_flushed; }
  void drop_buffered_offline_receipts() override { ++receipts_dropped; }
  bool drop_uncommitted() override { return false; }

  DrainCommit outcome = DrainCommit::Committed;
  int commits = 0;
  int receipts_flushed = 0;
  int receipts_dropped = 0;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate;
};

class OfflineSyncTest : public ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .events = bus_});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    TeardownSteps steps;
    steps.drain = drain_;
    steps.flush_signal_cache = [this]() -> Task<std::expected<void, std::string>> {
      ++signal_flushes_;
      co_return std::expected<void, std::string>{};
    };
    client_->set_teardown_steps(std::move(steps));
    ClientFixture::SetUp();
    client_->message_permits().set_drain_active(true);
  }

  std::shared_ptr<std::optional<bool>> complete(std::uint64_t generation, std::int32_t count) {
    return start([](std::shared_ptr<Client> client, std::uint64_t g, std::int32_t n) -> Task<bool> {
      co_await client->complete_offline_sync(g, n);
      co_return true;
    }(client_, generation, count));
  }

  std::shared_ptr<std::optional<bool>> wait() {
    return start([](std::shared_ptr<Client> client) -> Task<bool> {
      co_await client->wait_for_offline_sync();
      co_return true;
    }(client_));
  }

  [[nodiscard]] std::vector<ferrule::events::OfflineSyncCompleted> completed() const {
    return events_->all<ferrule::events::OfflineSyncCompleted>();
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<OfflineSyncDrain> drain_ = std::make_shared<OfflineSyncDrain>();
  int signal_flushes_ = 0;
};

TEST_F(OfflineSyncTest, CompletionCommitsTheTailThenPublishesAndWakesWaiters) {
  auto waiting = wait();
  settle();
  EXPECT_FALSE(waiting->has_value());
  client_->offline_sync().active.store(true);
  auto done = complete(client_->connection_generation(), 12);
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_FALSE(client_->offline_sync().active.load());
  EXPECT_EQ(drain_->commits, 1);
  EXPECT_EQ(signal_flushes_, 1) << "the tail is committed with its Signal state";
  EXPECT_EQ(drain_->receipts_flushed, 1) << "receipts go out once the tail is durable";
  EXPECT_TRUE(client_->offline_sync_done().load());
  EXPECT_FALSE(client_->message_permits().drain_active()) << "inbound processing is live again";
  ASSERT_EQ(completed().size(), 1u);
  EXPECT_EQ(completed()[0].count, 12u);
  ASSERT_TRUE(waiting->has_value()) << "the waiter woke";

  // A waiter that starts after the publication does not wait at all.
  auto late = wait();
  settle();
  EXPECT_TRUE(late->has_value());
}

TEST_F(OfflineSyncTest, SecondCompletionOfOneConnectionSpawnsNoSecondTail) {
  const auto generation = client_->connection_generation();
  drain_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  auto first = complete(generation, 3);
  auto second = complete(generation, 9);  // e.g. the time-out racing the server's notice
  settle();
  ASSERT_TRUE(first->has_value());
  ASSERT_TRUE(second->has_value());
  drain_->gate->fire();
  settle();
  EXPECT_EQ(drain_->commits, 1);
  ASSERT_EQ(completed().size(), 1u);
  EXPECT_EQ(completed()[0].count, 3u);
}

TEST_F(OfflineSyncTest, CompletionForAnOlderGenerationChangesNothing) {
  while (client_->connection_generation() < 5) static_cast<void>(client_->advance_generation());
  DebugLogCapture log("Client/OfflineSync");
  client_->offline_sync().active.store(true);
  auto done = complete(4, 7);
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(log.lines(), Contains("debug Ignoring a completion for generation 4 on a newer connection"));
  EXPECT_TRUE(client_->offline_sync().active.load());
  EXPECT_EQ(drain_->commits, 0);
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_TRUE(completed().empty());
}

TEST_F(OfflineSyncTest, TailThatFinishesAfterAReconnectionLeavesTheNewConnectionAlone) {
  drain_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  auto done = complete(client_->connection_generation(), 4);
  settle();
  ASSERT_EQ(drain_->commits, 1);
  // The connection ends and a new one logs in meanwhile.
  static_cast<void>(client_->advance_generation());
  static_cast<void>(client_->advance_generation());
  DebugLogCapture log("ferrule::client::sessions");
  drain_->gate->fire();
  settle();
  EXPECT_THAT(log.lines(),
              Contains("debug finish_offline_sync: connection generation changed during the tail commit; leaving "
                       "the new connection's state alone"));
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_TRUE(client_->message_permits().drain_active());
  EXPECT_TRUE(completed().empty());
}

TEST_F(OfflineSyncTest, TailThatIsNotDurableDropsTheHeldBackReceipts) {
  drain_->outcome = DrainCommit::NotCommitted;
  DebugLogCapture log("Client/OfflineSync");
  auto done = complete(client_->connection_generation(), 2);
  settle();
  EXPECT_EQ(drain_->receipts_dropped, 1);
  EXPECT_EQ(drain_->receipts_flushed, 0);
  EXPECT_EQ(signal_flushes_, 0) << "nothing of an uncommitted tail is written";
  EXPECT_TRUE(client_->message_permits().drain_active()) << "drain mode stays until a durable flush";
  EXPECT_TRUE(client_->offline_sync_done().load());
  EXPECT_EQ(completed().size(), 1u);
  EXPECT_THAT(log.lines(), Contains("warning finish_offline_sync: tail commit not durable; dropping buffered "
                                    "offline receipts so the server redelivers"));
}

TEST_F(OfflineSyncTest, PublicationOfARetiredGenerationOrAnEndedDrainIsRefused) {
  const auto generation = client_->connection_generation();
  DebugLogCapture log("Client/OfflineSync");
  // The teardown ended this generation's drain first.
  ASSERT_TRUE(OfflineSync::raise(client_->offline_sync().publication_marker, OfflineSync::marker_for(generation)));
  client_->publish_offline_sync_end(1, OfflineTail::Durable, generation);
  EXPECT_FALSE(client_->offline_sync_done().load());
  client_->publish_offline_sync_end(1, OfflineTail::Durable, generation + 1);
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_TRUE(completed().empty());
  EXPECT_THAT(log.lines(), Contains("debug Drain of generation " + std::to_string(generation) +
                                    " was already ended by its teardown; leaving live state alone"));
  EXPECT_THAT(log.lines(), Contains("debug Generation " + std::to_string(generation + 1) +
                                    " was retired before its drain could publish; leaving live state alone"));
  // Markers are never lowered.
  EXPECT_FALSE(OfflineSync::raise(client_->offline_sync().publication_marker, generation));
  EXPECT_EQ(OfflineSync::marker_for(~std::uint64_t{0}), ~std::uint64_t{0});
}

TEST_F(OfflineSyncTest, ConnectionThatEndsEndsTheWaitAndLeavesTheSyncUncompleted) {
  const auto before = client_->connection_generation();
  auto waiting = wait();
  settle();
  DebugLogCapture log("Client/OfflineSync");
  client_->cancel_connection_tasks();
  static_cast<void>(client_->advance_generation());
  settle();
  ASSERT_TRUE(waiting->has_value());
  EXPECT_THAT(log.lines(), Contains("debug Offline sync wait ended with its connection (generation " +
                                    std::to_string(before) + " -> " + std::to_string(before + 1) +
                                    "); leaving the sync uncompleted"));
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_EQ(drain_->commits, 0);
}

TEST_F(OfflineSyncTest, SilentServerIsCompletedAfterSixtySecondsWithTheProcessedCount) {
  client_->offline_sync().expected_total.store(350);
  client_->offline_sync().processed.store(200);
  DebugLogCapture log("Client/OfflineSync");
  auto waiting = wait();
  settle();
  advance(Client::kOfflineSyncTimeout - 1ms);
  EXPECT_FALSE(waiting->has_value());
  EXPECT_FALSE(client_->offline_sync_done().load());
  advance(1ms);
  ASSERT_TRUE(waiting->has_value());
  EXPECT_THAT(log.lines(),
              Contains("warning Offline sync timed out after 60s (processed 200 of 350 items); marking sync complete"));
  ASSERT_EQ(completed().size(), 1u);
  EXPECT_EQ(completed()[0].count, 200u);
  EXPECT_TRUE(client_->offline_sync_done().load());
}

TEST_F(OfflineSyncTest, TimeOutAfterADisconnectCompletesNothing) {
  auto waiting = wait();
  settle();
  client_->set_expected_disconnect(true);
  DebugLogCapture log("Client/OfflineSync");
  advance(Client::kOfflineSyncTimeout);
  ASSERT_TRUE(waiting->has_value());
  EXPECT_THAT(log.lines(),
              Contains("debug Offline sync timeout ignored: connection generation changed or disconnected"));
  EXPECT_EQ(drain_->commits, 0);
  EXPECT_FALSE(client_->offline_sync_done().load());
}

TEST_F(OfflineSyncTest, StuckDrainTailHoldsTheWaiterAnotherSixtySecondsAtMost) {
  drain_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  DebugLogCapture log("Client/OfflineSync");
  auto waiting = wait();
  settle();
  advance(Client::kOfflineSyncTimeout);
  EXPECT_EQ(drain_->commits, 1);
  EXPECT_FALSE(waiting->has_value()) << "the waiter gives the tail its time";
  advance(Client::kOfflineSyncTimeout - 1s);
  EXPECT_FALSE(waiting->has_value());
  advance(1s);
  ASSERT_TRUE(waiting->has_value());
  EXPECT_THAT(log.lines(), Contains("warning Drain finisher still running 60s after the offline sync timeout; "
                                    "proceeding without it"));
  EXPECT_FALSE(client_->offline_sync_done().load());
  drain_->gate->fire();
  settle();
  EXPECT_TRUE(client_->offline_sync_done().load()) << "the tail still publishes when it ends";
}

}  // namespace
}  // namespace ferrule::client::test
