// The inbound commit batch: the order of one commit (rows, message secrets,
// Signal state, durable, hook, receipts, event), the failures before
// durability that put a drain batch back instead of losing it, the
// duplicate passes, and the drain buffer with its delayed flush.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/message/commit_batch/tests/commit_batch_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::commit_batch::test {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::support::Task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// Collects what the commit batch logs.
class CommitLog : public testkit::support::LogCapture {
 public:
  CommitLog() : LogCapture("ferrule::message::commit_batch") {}
  [[nodiscard]] std::size_t count(std::string_view text) const {
    std::size_t found = 0;
    for (const auto& line : lines()) found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
  }
};

std::vector<std::string> ids_of(const ferrule::events::Message& event) {
  std::vector<std::string> ids;
  for (const auto& message : event.messages) ids.push_back(message.info->id);
  return ids;
}

class CommitBatchTest : public CommitBatchFixture {
 protected:
  /// Pushes `count` text entries "m<first>".. into the drain buffer.
  void push(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      static_cast<void>(
          batch_->push_drain_entry(text_entry("m" + std::to_string(i), "hello " + std::to_string(i)), false));
    }
  }
  bool finish_drain(std::optional<std::uint64_t> token, std::optional<std::uint64_t> generation, bool end) {
    return finish(start(batch_->finish_drain(token, generation, end)));
  }
};

TEST_F(CommitBatchTest, AnEmptyBatchCommitsNothing) {
  make_batch();
  install_hook();
  EXPECT_TRUE(finish(start(batch_->commit(InboundBatch{}, nullptr, true))));
  EXPECT_EQ(store_->row_writes.load(), 0);
  EXPECT_EQ(hook_->calls, 0);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(receipts_.empty());
}

/// Calls `on_message` with every published message event.
class HandOverProbe final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    if (const auto* message = std::get_if<ferrule::events::Message>(event.get()); message && on_message) {
      on_message(*message);
    }
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
  std::function<void(const ferrule::events::Message&)> on_message;
};

TEST_F(CommitBatchTest, WithoutAnApplicationHookTheRowsHoldALiveMessageUntilItsEventIsHandedOver) {
  make_batch();
  ASSERT_NE(client_->inbound_durability_hook(), nullptr) << "the batch installs its stand-in";
  batch_->drop_pending();  // live mode
  advance_ratchet(4);
  auto probe = std::make_shared<HandOverProbe>();
  int handed_over = 0;
  probe->on_message = [&](const ferrule::events::Message& event) {
    ++handed_over;
    EXPECT_THAT(ids_of(event), ElementsAre("live-1"));
    EXPECT_TRUE(row_exists("live-1")) << "the row holds the message while the subscribers take it";
    EXPECT_TRUE(receipts_.empty()) << "no receipt before the hand-over";
  };
  (void)bus_->subscribe(probe, ferrule::events::InterestMask::all());
  EXPECT_TRUE(finish(start(batch_->commit(InboundBatch::of({text_entry("live-1", "hi")}), nullptr, false))));
  EXPECT_EQ(handed_over, 1);
  EXPECT_EQ(store_->row_writes.load(), 1);
  EXPECT_FALSE(row_exists("live-1")) << "the row goes once the event was handed over";
  EXPECT_EQ(stored_ratchet(), 0) << "a live message leaves its Signal state to the coalesced flush";
  EXPECT_THAT(receipts_, ElementsAre("live-1"));
  ASSERT_EQ(published().size(), 1u);
  EXPECT_FALSE(published()[0].offline);
  EXPECT_FALSE(published()[0].durably_committed);
}

TEST_F(CommitBatchTest, WithoutAnApplicationHookAMessageNoRowHoldsIsNeitherPublishedNorAcknowledged) {
  make_batch();
  batch_->drop_pending();  // live mode
  store_->fail_rows = true;
  EXPECT_FALSE(finish(start(batch_->commit(InboundBatch::of({text_entry("live-2", "hi")}), nullptr, false))));
  EXPECT_TRUE(receipts_.empty());
  EXPECT_TRUE(published().empty());

  // In drain mode the batch goes back to the buffer for the next commit.
  batch_->drop_uncommitted();  // drain mode
  push(1, 2);
  EXPECT_FALSE(finish_drain(std::nullopt, std::nullopt, false));
  EXPECT_EQ(batch_->pending_entries(), 2u);
  EXPECT_TRUE(receipts_.empty());
  EXPECT_TRUE(published().empty());
}

TEST_F(CommitBatchTest, TheStandInHookGivesWayToTheApplicationsOwnHook) {
  make_batch();
  const auto stand_in = client_->inbound_durability_hook();
  ASSERT_NE(stand_in, nullptr);
  EXPECT_TRUE(stand_in->replaceable());
  install_hook();
  EXPECT_EQ(client_->inbound_durability_hook(), hook_);
  EXPECT_FALSE(client_->install_inbound_durability_hook(std::make_shared<RecordingHook>()))
      << "the application's hook is installed once";
  // A second batch over a client with the application's hook keeps it.
  const auto second = CommitBatch::create(client_);
  EXPECT_EQ(client_->inbound_durability_hook(), hook_);
}

TEST_F(CommitBatchTest, ADrainBatchIsStoredWithItsSignalStateBeforeTheHookReceiptsAndEvent) {
  install_hook();
  std::vector<std::string> order;
  CommitHooks hooks;
  hooks.persist_batch_secrets = [&](const InboundBatch& batch) -> Task<std::expected<void, std::string>> {
    order.push_back("secrets:" + std::to_string(batch.size()));
    EXPECT_TRUE(row_exists("m1")) << "the secrets follow the rows";
    EXPECT_EQ(stored_ratchet(), 0) << "the Signal state is written after the secrets";
    co_return std::expected<void, std::string>{};
  };
  make_batch(std::move(hooks));
  hook_->on_commit = [&](std::shared_ptr<ferrule::client::Client>, const InboundBatch&) -> Task<void> {
    order.push_back("hook");
    EXPECT_EQ(stored_ratchet(), 7) << "the Signal state is durable before the application sees the batch";
    EXPECT_TRUE(receipts_.empty()) << "no receipt before the application kept the messages";
    co_return;
  };
  push(1, 3);
  advance_ratchet(7);
  EXPECT_TRUE(finish_drain(std::nullopt, std::nullopt, false));
  EXPECT_THAT(order, ElementsAre("secrets:3", "hook"));
  EXPECT_EQ(hook_->kept.size(), 3u);
  EXPECT_FALSE(row_exists("m1")) << "rows are deleted once the hook kept the messages";
  EXPECT_THAT(receipts_, ElementsAre("m1", "m2", "m3"));
  ASSERT_EQ(published().size(), 1u);
  EXPECT_THAT(ids_of(published()[0]), ElementsAre("m1", "m2", "m3"));
  EXPECT_TRUE(published()[0].offline);
  EXPECT_TRUE(published()[0].durably_committed);
}

/// A failure before durability, by where it happens.
struct FailureCase {
  const char* name;
  bool rows;     ///< the pending-row write fails
  bool secrets;  ///< the message secrets cannot be stored
  bool signal;   ///< the Signal state cannot be written
};
void PrintTo(const FailureCase& value, std::ostream* out) {
  *out << value.name;
}

class CommitFailureTest : public CommitBatchTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommitFailureTest, AFailedDrainCommitLosesNothingAndTheRetryCommitsEveryMessageOnce) {
  const auto& c = GetParam();
  install_hook();
  bool secrets_fail = c.secrets;
  CommitHooks hooks;
  hooks.persist_batch_secrets = [&](const InboundBatch&) -> Task<std::expected<void, std::string>> {
    if (secrets_fail) co_return std::unexpected(std::string("secret store refused"));
    co_return std::expected<void, std::string>{};
  };
  make_batch(std::move(hooks));
  CommitLog log;
  store_->fail_rows = c.rows;
  store_->fail_signal = c.signal;
  store_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  push(1, 5);
  advance_ratchet(5);
  auto first = start(batch_->finish_drain(std::nullopt, std::nullopt, false));
  pump_until([&] { return store_->row_writes.load() == 1; });
  // Two more arrive while the commit is under way.
  push(6, 2);
  store_->gate->fire();
  EXPECT_FALSE(finish(first));

  EXPECT_EQ(batch_->pending_entries(), 7u) << "the failed batch is back, nothing dropped";
  EXPECT_EQ(
      log.count("Restored 7 uncommitted inbound messages to the batch after a failed or cancelled commit"),
      1u);
  EXPECT_TRUE(receipts_.empty()) << "nothing is acknowledged";
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(hook_->calls, 0);
  EXPECT_EQ(stored_ratchet(), 0) << "no ratchet advance is stored ahead of its messages";

  // The next commit of the same connection commits the restored entries
  // first, then those that came later, each exactly once.
  store_->gate.reset();
  store_->fail_rows = false;
  store_->fail_signal = false;
  secrets_fail = false;
  EXPECT_TRUE(finish_drain(std::nullopt, std::nullopt, false));
  EXPECT_EQ(batch_->pending_entries(), 0u);
  EXPECT_EQ(stored_ratchet(), 5);
  EXPECT_THAT(receipts_, ElementsAre("m1", "m2", "m3", "m4", "m5", "m6", "m7"));
  ASSERT_EQ(published().size(), 1u);
  EXPECT_THAT(ids_of(published()[0]), ElementsAre("m1", "m2", "m3", "m4", "m5", "m6", "m7"));
  EXPECT_EQ(hook_->kept.size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Failures, CommitFailureTest,
                         ::testing::Values(FailureCase{"RowWrite", true, false, false},
                                           FailureCase{"MessageSecrets", false, true, false},
                                           FailureCase{"SignalState", false, false, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(CommitBatchTest, AFailingHookKeepsTheRowsAndSendsNoReceiptButTheBatchIsSettled) {
  install_hook();
  make_batch();
  hook_->fail = true;
  CommitLog log;
  push(1, 2);
  const auto pushed = batch_->push_drain_entry(text_entry("m3", "x"), true);
  ASSERT_TRUE(pushed.commit_flag);
  advance_ratchet(3);
  EXPECT_TRUE(finish_drain(std::nullopt, std::nullopt, false)) << "the rows and the Signal state are durable";
  EXPECT_EQ(pushed.commit_flag->load(), CommitFlag::kCommitted);
  EXPECT_EQ(stored_ratchet(), 3);
  EXPECT_TRUE(row_exists("m1") && row_exists("m2") && row_exists("m3")) << "the rows stay for the replay";
  EXPECT_TRUE(receipts_.empty()) << "the server redelivers and the rows are replayed";
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(batch_->pending_entries(), 0u);
  EXPECT_EQ(
      log.count("Inbound durability hook failed for batch of 3; suppressing acks for redelivery: application "
                "store offline"),
      1u);
}

TEST_F(CommitBatchTest, DuplicatesInABatchAreStoredAndPublishedOnceButEveryCopyIsAcknowledged) {
  install_hook();
  std::vector<std::optional<ContentDigest>> digests;
  CommitHooks hooks;
  hooks.check_recent_message = [&](const InboundEntry& entry, const std::optional<ContentDigest>& digest,
                                   bool) {
    digests.push_back(digest);
    return RecentCheck{.seen = entry.info->id == "seen-before"};
  };
  make_batch(std::move(hooks));
  auto reaction = text_entry("reaction", "");
  auto with_reaction = std::make_shared<ferrule::ferroschema::Message>();
  with_reaction->mutable_enc_reaction_message()->set_enc_payload("sealed");
  reaction.message = with_reaction;
  const std::vector<InboundEntry> entries = {
      text_entry("dup", "same"),        text_entry("dup", "same"),    // one message twice
      text_entry("key", "first"),       text_entry("key", "second"),  // one key, two contents
      text_entry("seen-before", "old"), reaction,
  };
  EXPECT_TRUE(finish(start(batch_->commit(InboundBatch::of(entries), nullptr, true))));
  EXPECT_EQ(batch_->duplicates_dropped(), 2u) << "one copy in the batch, one the cache had seen";
  EXPECT_THAT(receipts_, ElementsAre("dup", "dup", "key", "key", "seen-before", "reaction"));
  ASSERT_EQ(published().size(), 1u);
  EXPECT_THAT(ids_of(published()[0]), ElementsAre("dup", "key", "key", "reaction"));
  ASSERT_EQ(digests.size(), 5u);
  EXPECT_TRUE(digests[0].has_value());
  EXPECT_NE(digests[1], digests[2]) << "different contents, different digests";
  EXPECT_FALSE(digests[4].has_value()) << "an encrypted reaction has no digest";
}

TEST_F(CommitBatchTest, WithoutTheRecentMessageCacheNothingIsFiltered) {
  make_batch();
  const std::vector<InboundEntry> entries = {text_entry("dup", "same"), text_entry("dup", "same")};
  EXPECT_TRUE(finish(start(batch_->commit(InboundBatch::of(entries), nullptr, true))));
  EXPECT_EQ(batch_->duplicates_dropped(), 0u);
  ASSERT_EQ(published().size(), 1u);
  EXPECT_EQ(published()[0].messages.size(), 2u);
}

TEST_F(CommitBatchTest, PushesScheduleOneFlushPerTakeAndShareTheBatchFlag) {
  make_batch();
  const auto first = batch_->push_drain_entry(text_entry("a", "1"), true);
  const auto second = batch_->push_drain_entry(text_entry("b", "2"), true);
  EXPECT_TRUE(first.schedule_flush);
  EXPECT_FALSE(second.schedule_flush);
  EXPECT_EQ(first.commit_flag, second.commit_flag);
  const auto epoch = first.epoch;
  EXPECT_TRUE(batch_->drop_uncommitted());
  EXPECT_EQ(first.commit_flag->load(), CommitFlag::kAbandoned);
  EXPECT_EQ(batch_->epoch(), epoch + 1);
  EXPECT_TRUE(batch_->drain_active());
  const auto after = batch_->push_drain_entry(text_entry("c", "3"), false);
  EXPECT_TRUE(after.schedule_flush);
  EXPECT_FALSE(after.commit_flag);
  EXPECT_FALSE(batch_->drain_full());
  push(10, static_cast<int>(CommitBatch::kFullEntries) - 2);
  EXPECT_FALSE(batch_->drain_full()) << "399 entries";
  push(1000, 1);
  EXPECT_TRUE(batch_->drain_full()) << "400 entries";
}

TEST_F(CommitBatchTest, ADelayedFlushOvertakenByATakeDoesNothing) {
  make_batch();
  const auto pushed = batch_->push_drain_entry(text_entry("a", "1"), false);
  ASSERT_TRUE(pushed.schedule_flush);
  batch_->start_delayed_flush(pushed.epoch);
  settle();
  // A size-triggered take commits the buffer first.
  EXPECT_TRUE(finish(start(batch_->commit_pending())) == ferrule::client::DrainCommit::Committed);
  push(2, 1);
  advance(CommitBatch::kDelayedFlush);
  settle();
  EXPECT_EQ(batch_->pending_entries(), 1u) << "the stale flush left the new entry alone";
  EXPECT_TRUE(finish_drain(pushed.epoch, std::nullopt, false)) << "a stale token reports true";
  EXPECT_EQ(batch_->pending_entries(), 1u);

  const auto fresh = batch_->epoch();
  batch_->start_delayed_flush(fresh);
  settle();
  advance(CommitBatch::kDelayedFlush);
  pump_until([&] { return receipts_.size() == 2; });
  EXPECT_THAT(receipts_, ElementsAre("a", "m2"));
}

TEST_F(CommitBatchTest, AFailedEndOfDrainStaysInDrainModeAndTheRetryCompletesTheLiveTransition) {
  install_hook();
  make_batch();
  CommitLog log;
  store_->fail_signal = true;
  push(1, 2);
  advance_ratchet(2);
  const auto generation = client_->connection_generation();
  EXPECT_FALSE(finish_drain(std::nullopt, generation, true));
  EXPECT_TRUE(batch_->drain_active());
  EXPECT_TRUE(batch_->live_transition_deferred());
  EXPECT_EQ(
      log.count("End-of-drain commit failed; staying in drain mode (single permit) until a durable flush "
                "completes the live transition"),
      1u);
  EXPECT_EQ(batch_->pending_entries(), 2u);

  // Still failing 3 s later: nothing changes.
  advance(CommitBatch::kDelayedFlush);
  pump_until([&] { return store_->row_writes.load() >= 2; });
  settle();
  EXPECT_TRUE(batch_->live_transition_deferred());
  EXPECT_TRUE(receipts_.empty());

  store_->fail_signal = false;
  advance(CommitBatch::kDelayedFlush);
  pump_until([&] { return !batch_->live_transition_deferred(); });
  EXPECT_FALSE(batch_->drain_active());
  EXPECT_FALSE(client_->message_permits().drain_active());
  EXPECT_THAT(receipts_, ElementsAre("m1", "m2"));
  EXPECT_EQ(stored_ratchet(), 2);
  EXPECT_EQ(log.count("Deferred drain-to-live transition completed after a durable flush"), 1u);
}

TEST_F(CommitBatchTest, TheRetryEndsWhenTheConnectionChanges) {
  install_hook();
  make_batch();
  store_->fail_signal = true;
  push(1, 1);
  advance_ratchet(1);
  EXPECT_FALSE(finish_drain(std::nullopt, client_->connection_generation(), true));
  const auto writes = store_->row_writes.load();
  static_cast<void>(client_->advance_generation());
  advance(CommitBatch::kDelayedFlush);
  advance(CommitBatch::kDelayedFlush);
  settle();
  EXPECT_EQ(store_->row_writes.load(), writes) << "the old connection's retry commits nothing";
  EXPECT_EQ(batch_->pending_entries(), 1u);
}

TEST_F(CommitBatchTest, TheTeardownCommitGivesUpAfterItsLimitAndLeavesTheEntriesForRedelivery) {
  install_hook();
  make_batch();
  CommitLog log;
  store_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());  // never answers
  push(1, 3);
  auto done = start(batch_->commit_on_teardown(CommitBatch::kReconnectLimit));
  pump_until([&] { return store_->row_writes.load() == 1; });
  advance(1s);
  EXPECT_FALSE(done->has_value());
  advance(1s);
  pump_until([&] { return done->has_value(); });
  EXPECT_FALSE(**done);
  EXPECT_EQ(
      log.count(
          "Timed out committing the inbound drain batch during teardown; leaving entries for redelivery"),
      1u);
  EXPECT_EQ(batch_->pending_entries(), 3u) << "the abandoned commit put its entries back";
  EXPECT_TRUE(receipts_.empty());
  store_->gate->fire();
  settle();
}

TEST_F(CommitBatchTest, FinishDrainOnAnEmptyBufferWritesTheSignalState) {
  make_batch();
  advance_ratchet(9);
  EXPECT_TRUE(finish_drain(std::nullopt, std::nullopt, true));
  EXPECT_EQ(stored_ratchet(), 9);
  EXPECT_FALSE(batch_->drain_active());
  store_->fail_signal = true;
  advance_ratchet(10);
  EXPECT_FALSE(finish_drain(std::nullopt, std::nullopt, false));
}

}  // namespace
}  // namespace ferrule::message::commit_batch::test
