// The end of the offline delivery over the real commit batch: the tail is
// committed before the end is published (without taking a lock its own
// publication needs), a tail that is not durable keeps the receipts back,
// a teardown during the tail neither waits for it for ever nor lets it
// publish, and an interrupted delivery is reported once.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/message/commit_batch/tests/commit_batch_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::commit_batch::test {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::support::Task;
using ::testing::ElementsAre;

class OfflineLog : public ferrule::client::test::DebugLogCapture {
 public:
  explicit OfflineLog(std::string_view target) : DebugLogCapture(target) {}
  [[nodiscard]] std::size_t count(std::string_view text) const {
    std::size_t found = 0;
    for (const auto& line : lines()) found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
  }
};

class OfflineEndTest : public CommitBatchFixture {
 protected:
  void SetUp() override {
    CommitBatchFixture::SetUp();
    install_hook();
    make_batch();
  }
  void push(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      static_cast<void>(batch_->push_drain_entry(text_entry("m" + std::to_string(i), "offline"), false));
    }
  }
  std::shared_ptr<std::optional<bool>> complete(std::uint64_t generation, std::int32_t count) {
    return start(
        [](std::shared_ptr<ferrule::client::Client> client, std::uint64_t g, std::int32_t n) -> Task<bool> {
          co_await client->complete_offline_sync(g, n);
          co_return true;
        }(client_, generation, count));
  }
  std::shared_ptr<std::optional<bool>> wait() {
    return start([](std::shared_ptr<ferrule::client::Client> client) -> Task<bool> {
      co_await client->wait_for_offline_sync();
      co_return true;
    }(client_));
  }
  [[nodiscard]] std::vector<ferrule::events::OfflineSyncCompleted> completed() const {
    return events_->all<ferrule::events::OfflineSyncCompleted>();
  }
};

TEST_F(OfflineEndTest, TheServersEndCommitsTheTailThenGoesLiveAndPublishesOnce) {
  auto waiting = wait();
  settle();
  push(1, 3);
  advance_ratchet(3);
  client_->offline_sync().active.store(true);
  const auto generation = client_->connection_generation();
  auto done = complete(generation, 120);
  auto again = complete(generation, 120);
  pump_until([&] { return waiting->has_value(); });
  EXPECT_EQ(stored_ratchet(), 3);
  EXPECT_THAT(receipts_, ElementsAre("m1", "m2", "m3"));
  EXPECT_FALSE(batch_->drain_active());
  EXPECT_FALSE(client_->message_permits().drain_active());
  EXPECT_TRUE(client_->offline_sync_done().load());
  ASSERT_EQ(completed().size(), 1u);
  EXPECT_EQ(completed()[0].count, 120u);
  ASSERT_EQ(published().size(), 1u);
  EXPECT_TRUE(published()[0].offline);
}

TEST_F(OfflineEndTest, ATailThatIsNotDurableKeepsTheReceiptsBackAndStaysInDrainMode) {
  OfflineLog log("Client/OfflineSync");
  store_->fail_signal = true;
  push(1, 2);
  advance_ratchet(2);
  client_->offline_sync().active.store(true);
  auto done = complete(client_->connection_generation(), 2);
  pump_until([&] { return !completed().empty(); });
  EXPECT_EQ(
      log.count("finish_offline_sync: tail commit not durable; dropping buffered offline receipts so the "
                "server redelivers"),
      1u);
  EXPECT_TRUE(receipts_.empty());
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(batch_->pending_entries(), 2u) << "the tail is kept for the retry, not dropped";
  EXPECT_TRUE(batch_->drain_active());
  EXPECT_TRUE(batch_->live_transition_deferred());
  EXPECT_EQ(stored_ratchet(), 0);

  store_->fail_signal = false;
  advance(CommitBatch::kDelayedFlush);
  pump_until([&] { return !batch_->live_transition_deferred(); });
  EXPECT_THAT(receipts_, ElementsAre("m1", "m2"));
  EXPECT_EQ(stored_ratchet(), 2);
}

TEST_F(OfflineEndTest, ATeardownDuringTheTailEndsAndTheLateTailPublishesNothing) {
  OfflineLog sessions("ferrule::client::sessions");
  store_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  push(1, 2);
  client_->offline_sync().active.store(true);
  const auto generation = client_->connection_generation();
  auto done = complete(generation, 2);
  pump_until([&] { return store_->row_writes.load() == 1; });

  // The tail holds every processing permit while its rows are written; the
  // teardown waits for them only up to its limit.
  auto teardown = start([](std::shared_ptr<ferrule::client::Client> client) -> Task<bool> {
    co_await client->teardown_connection();
    co_return true;
  }(client_));
  settle();
  EXPECT_FALSE(teardown->has_value());
  advance(ferrule::client::Client::kDrainSettleLimit);
  pump_until([&] { return teardown->has_value(); });
  EXPECT_NE(client_->connection_generation(), generation);
  EXPECT_TRUE(batch_->drain_active());

  store_->gate->fire();
  pump_until([&] { return sessions.count("connection generation changed during the tail commit") == 1; });
  settle();
  EXPECT_TRUE(completed().empty()) << "the retired connection's tail publishes nothing";
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_TRUE(events_->all<ferrule::events::OfflineResumeInterrupted>().empty())
      << "the server had announced the end: the delivery was complete, not interrupted";
}

TEST_F(OfflineEndTest, TheClientsOwnDisconnectCommitsTheDrainFirst) {
  EXPECT_EQ(CommitBatch::of(*client_), batch_);
  push(1, 2);
  advance_ratchet(2);
  client_->begin_run();
  auto done = start([](std::shared_ptr<ferrule::client::Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  pump_until([&] { return done->has_value(); });
  EXPECT_THAT(receipts_, ElementsAre("m1", "m2"));
  EXPECT_EQ(stored_ratchet(), 2);
  EXPECT_EQ(hook_->kept.size(), 2u);
  EXPECT_EQ(batch_->pending_entries(), 0u);
}

TEST_F(OfflineEndTest, AnInterruptedDeliveryIsReportedOnceWithItsProgress) {
  OfflineLog log("Client/OfflineSync");
  auto& sync = client_->offline_sync();
  sync.active.store(true);
  sync.expected_total.store(100);
  sync.processed.store(40);
  const auto generation = client_->connection_generation();
  client_->note_offline_interrupted(generation);
  client_->note_offline_interrupted(generation);
  EXPECT_EQ(
      log.count(
          "Offline resume interrupted at 40 of 100 item(s); the undelivered backlog was never acked and "
          "the server redelivers it"),
      1u);
  auto interrupted = events_->all<ferrule::events::OfflineResumeInterrupted>();
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].total, 100);
  EXPECT_EQ(interrupted[0].processed, 40);

  // The end is now taken: a publication of the same generation changes nothing.
  client_->publish_offline_sync_end(5, ferrule::client::OfflineTail::Durable, generation);
  EXPECT_TRUE(completed().empty());
  EXPECT_FALSE(client_->offline_sync_done().load());
}

TEST_F(OfflineEndTest, NoInterruptionWithoutADeliveryOrAfterItsEndAndCountsAreClamped) {
  const auto generation = client_->connection_generation();
  client_->note_offline_interrupted(generation);
  EXPECT_TRUE(events_->all<ferrule::events::OfflineResumeInterrupted>().empty())
      << "no delivery was under way";

  client_->offline_sync().active.store(true);
  client_->publish_offline_sync_end(3, ferrule::client::OfflineTail::Durable, generation);
  client_->note_offline_interrupted(generation);
  EXPECT_TRUE(events_->all<ferrule::events::OfflineResumeInterrupted>().empty()) << "the sync had ended";

  const auto next = client_->advance_generation();
  client_->offline_sync_done().store(false);
  client_->resume_state().active.store(true);
  client_->offline_sync().expected_total.store(3'000'000'000ULL);
  client_->offline_sync().processed.store(std::numeric_limits<std::uint64_t>::max());
  client_->note_offline_interrupted(next);
  auto interrupted = events_->all<ferrule::events::OfflineResumeInterrupted>();
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].total, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(interrupted[0].processed, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace ferrule::message::commit_batch::test
