// The connection teardown: every per-connection state reset, the in-flight
// requests ended, the wait for every message still being processed, the
// inbound drain committed with its Signal state or dropped with it (each
// bounded), and no sending counter or sender-key iteration used twice after
// unsaved Signal state was dropped.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/registries/group_refresh_registry.h"
#include "ferrule/src/client/tests/group_sends.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store::SignalCache;
using LogCapture = DebugLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;

/// The receive pipeline's drain as the teardown sees it, scripted.
class FakeDrain final : public InboundDrain {
 public:
  Task<DrainCommit> commit_pending() override {
    ++commits;
    if (gate) static_cast<void>(co_await gate->wait());
    if (late_on_commit) pending = true;
    co_return outcome;
  }
  bool has_pending() const override { return pending; }
  void flush_buffered_offline_receipts() override { ++receipts_flushed; }
  void drop_buffered_offline_receipts() override { ++receipts_dropped; }
  bool drop_uncommitted() override { return std::exchange(pending, false); }

  DrainCommit outcome = DrainCommit::Committed;
  bool late_on_commit = false;
  bool pending = false;
  int commits = 0;
  int receipts_flushed = 0;
  int receipts_dropped = 0;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate;
};

class TeardownTest : public ClientFixture, protected GroupSends {
 protected:
  TeardownTest() : GroupSends(7) {}

  void SetUp() override {
    client_ = Client::create(
        {.runtime = runtime_, .id_prefix_bytes = std::array<std::uint8_t, 2>{17, 3}, .signal_cache = cache_});
    TeardownSteps steps;
    steps.drain = drain_;
    steps.early_resets = [this]() -> Task<void> { return note("early"); };
    steps.late_resets = [this]() -> Task<void> { return note("late"); };
    steps.note_offline_interrupted = [this](std::uint64_t generation) { interrupted_.push_back(generation); };
    steps.flush_signal_cache = [this]() -> Task<std::expected<void, std::string>> { return flush(); };
    client_->set_teardown_steps(std::move(steps));
    ClientFixture::SetUp();
  }

  Task<void> note(std::string step) {
    steps_run_.push_back(std::move(step));
    co_return;
  }

  /// Runs a teardown to its end (the test drives the clock when needed).
  std::shared_ptr<std::optional<bool>> start_teardown() {
    return start([](std::shared_ptr<Client> client) -> Task<bool> {
      co_await client->teardown_connection();
      co_return true;
    }(client_));
  }

  /// A sender-key record of ours with an unsaved change in the cache.
  void dirty_sender_key(const std::string& name) {
    ferrule::ferrobase::store::SenderKeyRecord record;
    ASSERT_TRUE(ferrule::ferrobase::libsignal::protocol::create_sending_state(record, random_).has_value());
    run(cache_->store_sender_key(name, std::move(record)));
  }
  template <class T>
  T run(Task<T> task) {
    auto out = start(std::move(task));
    settle();
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }
  void run(Task<void> task) {
    auto done = start([](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
    settle();
    EXPECT_TRUE(done->has_value());
  }
  std::size_t unsaved_sender_keys() { return run(cache_->stats()).sender_key_dirty; }

  std::shared_ptr<FakeDrain> drain_ = std::make_shared<FakeDrain>();
  std::vector<std::string> steps_run_;
  std::vector<std::uint64_t> interrupted_;
};

TEST_F(TeardownTest, RetiresEveryPieceOfConnectionState) {
  const auto before = client_->connection_generation();
  client_->set_logged_in(true);
  client_->connected_event_sent().store(true);
  client_->offline_sync_done().store(true);
  client_->resume_state().active.store(true);
  client_->resume_state().generation.store(before);
  client_->offline_sync().active.store(true);
  client_->offline_sync().expected_total.store(40);
  auto stop = client_->connection_stop_signal();
  auto sent_receipts = client_->observe_outgoing(accessors::NodeFilter::tag_only("receipt"));
  LogCapture log("ferrule::client::lifecycle");

  auto done = start_teardown();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(client_->connection_generation(), before + 1);
  EXPECT_TRUE(stop->is_cancelled()) << "the connection's tasks were told to end";
  EXPECT_TRUE(sent_receipts.is_done()) << "the observers of sent stanzas were dropped";
  EXPECT_FALSE(sent_receipts.take().has_value());
  EXPECT_FALSE(client_->is_connected());
  EXPECT_FALSE(client_->is_logged_in());
  EXPECT_FALSE(client_->connected_event_sent().load());
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_FALSE(client_->resume_state().active.load());
  EXPECT_EQ(client_->resume_state().generation.load(), 0u);
  EXPECT_FALSE(client_->offline_sync().active.load());
  EXPECT_EQ(client_->offline_sync().expected_total.load(), 0u);
  EXPECT_THAT(steps_run_, ::testing::ElementsAre("early", "late"));
  EXPECT_THAT(interrupted_, ::testing::ElementsAre(before)) << "told with the retired generation";
  EXPECT_EQ(drain_->commits, 1);
  EXPECT_EQ(flushes_, 1);
  EXPECT_EQ(drain_->receipts_flushed, 1);
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("Transport close"))) << "no transport, nothing to close";
    EXPECT_THAT(line, ::testing::Not(HasSubstr("orphaned"))) << "no waiter, no line";
  }
}

TEST_F(TeardownTest, EmptiesTheDeviceSyncQueueAndTheChatQueues) {
  ASSERT_TRUE(client_->install_caches(
      std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}))));
  const auto caches = client_->caches();
  run(caches->chat_queues.insert("1@u.zaravuzu.net", nullptr));
  ASSERT_TRUE(client_->device_sync_queue().insert(*Jid::parse("1@u.zaravuzu.net")));
  ASSERT_TRUE(client_->device_sync_queue().insert(*Jid::parse("2@u.zaravuzu.net")));

  auto done = start_teardown();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(client_->device_sync_queue().size(), 0u);
  EXPECT_EQ(run(caches->chat_queues.entry_count()), 0u);
  EXPECT_TRUE(client_->device_sync_queue().insert(*Jid::parse("1@u.zaravuzu.net")))
      << "the next connection queues the user afresh";
}

TEST_F(TeardownTest, ForgetsTheGroupRefreshGatesAndReleasesTheirWaiters) {
  const auto group = *Jid::parse("120363000000000001@g.us");
  const auto registry = client_->group_refresh_registry();
  const auto gate = registry->gate(client_->connection_generation(), group);
  auto [responder, answer] = ferrule::ferrobase::runtime::make_one_shot<bool>(runtime_->executor());
  registry->add_waiter("120363000000000001@g.us", std::move(responder));
  ASSERT_EQ(registry->gate_count(), 1u);

  auto done = start_teardown();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(registry->gate_count(), 0u);
  EXPECT_EQ(registry->waiter_count(), 0u);
  EXPECT_NE(registry->gate(client_->connection_generation(), group), gate)
      << "the next connection refreshes behind a gate of its own";
}

TEST_F(TeardownTest, InFlightRequestEndsAndItsLateAnswerReachesNoNewWaiter) {
  auto old_request = start(client_->send_iq("old-1", ping()));
  settle();
  // A waiter no request task watches over: only the teardown ends it.
  client_->register_send_waiter("sent-1", [](NodePtr) {});
  ASSERT_EQ(registered(), 2u);
  LogCapture log("ferrule::client::lifecycle");
  auto done = start_teardown();
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(old_request->has_value()) << "the request ended with its connection";
  EXPECT_FALSE(old_request->value().has_value());
  EXPECT_EQ(registered(), 0u);
  EXPECT_THAT(log.lines(), Contains("debug Dropping 1 orphaned IQ response waiter(s) on disconnect"));

  client_->attach_connection(sink_);
  auto new_request = start(client_->send_iq("new-1", ping()));
  settle();
  EXPECT_FALSE(client_->deliver_response(answer("old-1", "result"))) << "the old answer has nobody to go to";
  EXPECT_FALSE(new_request->has_value());
  EXPECT_EQ(registered(), 1u);
  EXPECT_TRUE(client_->deliver_response(answer("new-1", "result")));
  settle();
  ASSERT_TRUE(new_request->has_value());
  EXPECT_TRUE(new_request->value().has_value());
}

TEST_F(TeardownTest, WaitsUntilNoMessageIsStillBeingProcessed) {
  auto first = start(client_->acquire_message_permit());
  auto second = start(client_->acquire_message_permit());
  settle();
  ASSERT_TRUE(first->has_value() && second->has_value());

  auto done = start_teardown();
  settle();
  EXPECT_FALSE(done->has_value());
  EXPECT_EQ(drain_->commits, 0) << "two messages are still being processed";
  (*first)->release();
  settle();
  EXPECT_EQ(drain_->commits, 0) << "one message is still being processed";
  (*second)->release();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(drain_->commits, 1);
  EXPECT_EQ(flushes_, 1);
}

TEST_F(TeardownTest, ProcessingPastTheLimitDropsTheUnsavedState) {
  dirty_sender_key("g1::alice");
  ASSERT_EQ(unsaved_sender_keys(), 1u);
  auto stuck = start(client_->acquire_message_permit());
  settle();
  LogCapture log("ferrule::message::commit_batch");
  auto done = start_teardown();
  settle();
  EXPECT_FALSE(done->has_value());
  advance(Client::kDrainSettleLimit);
  ASSERT_TRUE(done->has_value()) << "the teardown is bounded";
  EXPECT_EQ(drain_->commits, 0);
  EXPECT_EQ(flushes_, 0);
  EXPECT_EQ(unsaved_sender_keys(), 0u) << "dropped: the server redelivers what it advanced";
  EXPECT_FALSE(log.lines().empty());
}

TEST_F(TeardownTest, SettlementPastTheLimitIsAbandoned) {
  dirty_sender_key("g1::alice");
  drain_->gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  LogCapture log("ferrule::message::commit_batch");
  auto done = start_teardown();
  settle();
  EXPECT_EQ(drain_->commits, 1);
  EXPECT_FALSE(done->has_value());
  advance(Client::kDrainSettleLimit);
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(log.lines(), Contains("warning Timed out settling the inbound drain during teardown; dropping the dirty "
                                    "Signal cache so no rowless ratchet advance can persist"));
  EXPECT_EQ(unsaved_sender_keys(), 0u);
  EXPECT_EQ(flushes_, 0);
}

struct DrainCase {
  const char* name;
  DrainCommit outcome;
  bool late_entries;
  bool flush_fails;
  bool flushed;         // the flush ran
  bool state_kept;      // the unsaved Signal state is still in the cache
  bool receipts_sent;
};

class TeardownDrainTest : public TeardownTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(TeardownDrainTest, CommitsWithTheSignalStateOrDropsBoth) {
  const auto& c = GetParam();
  drain_->outcome = c.outcome;
  drain_->late_on_commit = c.late_entries;
  backing_.set_failing("put_sender_key", c.flush_fails);
  backing_.set_failing("put_sender_keys_batch", c.flush_fails);
  dirty_sender_key("g1::alice");
  auto done = start_teardown();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(flushes_ > 0, c.flushed);
  EXPECT_EQ(unsaved_sender_keys(), c.state_kept ? 1u : 0u);
  EXPECT_EQ(drain_->receipts_flushed, c.receipts_sent ? 1 : 0);
  EXPECT_EQ(drain_->receipts_dropped, 1) << "whatever is left is dropped";
  EXPECT_FALSE(drain_->pending) << "late entries are dropped";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TeardownDrainTest,
    ::testing::Values(DrainCase{"empty_batch_goes_straight_to_the_flush", DrainCommit::Empty, false, false, true,
                                false, true},
                      DrainCase{"committed", DrainCommit::Committed, false, false, true, false, true},
                      DrainCase{"not_committed", DrainCommit::NotCommitted, false, false, false, false, false},
                      DrainCase{"late_entries_skip_the_flush", DrainCommit::Committed, true, false, false, false,
                                false},
                      DrainCase{"failed_flush_keeps_the_cache", DrainCommit::Committed, false, true, true, true,
                                false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

/// The send path of a group message over the cache: the record is loaded,
/// encrypted with, and put back; when its reservation moved, it is written at
/// once (unless `persist` is off, which stands for a teardown that comes
/// between the encryption and that write). The iteration used.
class ReservationTest : public TeardownTest {
 protected:
  std::uint32_t send(const std::string& name, bool persist = true) { return run(send_group_message(name, persist)); }

  /// A teardown whose drain could not be committed: unsaved state is dropped.
  void teardown_dropping_unsaved_state() {
    drain_->outcome = DrainCommit::NotCommitted;
    auto done = start_teardown();
    settle();
    ASSERT_TRUE(done->has_value());
    client_->attach_connection(sink_);
  }
};

TEST_F(ReservationTest, NoIterationIsUsedTwiceAfterMoreSendsThanOneReservation) {
  std::uint32_t highest = 0;
  for (int i = 0; i < 150; ++i) highest = std::max(highest, send("g1::me"));
  ASSERT_EQ(highest, 149u);
  ASSERT_GT(unsaved_sender_keys(), 0u) << "the last sends are not stored";
  teardown_dropping_unsaved_state();
  ASSERT_EQ(unsaved_sender_keys(), 0u) << "the unsaved state was dropped";
  EXPECT_GT(send("g1::me"), highest);
}

TEST_F(ReservationTest, AReservationNotStoredYetIsWrittenNotDropped) {
  std::uint32_t highest = 0;
  for (int i = 0; i < 64; ++i) highest = std::max(highest, send("g1::me"));
  // The next send moves the reservation; the teardown comes before its write.
  highest = std::max(highest, send("g1::me", /*persist=*/false));
  ASSERT_TRUE(cache_->sender_keys_need_prompt_write());
  LogCapture log("ferrule::message::commit_batch");
  teardown_dropping_unsaved_state();
  EXPECT_THAT(log.lines(), Contains(HasSubstr("a sending-index reservation is not stored yet")));
  EXPECT_GT(send("g1::me"), highest);
}

}  // namespace
}  // namespace ferrule::client::test

namespace ferrule::client::test {
namespace {

/// A writer that only counts (safe from any thread).
class CountingSink final : public FrameSink {
 public:
  Task<std::expected<void, ClientError>> send_frame(SharedBytes) override {
    written.fetch_add(1);
    co_return std::expected<void, ClientError>{};
  }
  std::atomic<int> written{0};
};

InfoQuery race_ping() {
  return ferrule::ferrobase::iq::new_get("w:p", ferrule::ferrobase::iq::server_jid(),
                                         std::vector<Node>{NodeBuilder("ping").build()});
}

/// Requests, their answers, the teardown and the next connection's attach
/// overlap (meant for the tsan build). The client's tasks run on one strand
/// over a two-thread pool, as an account's tasks share one executor; the
/// answers come from a thread of their own, as a reader's would.
TEST(TeardownRaceTest, TeardownRacingRequestsAndANewConnectionIsClean) {
  asio::thread_pool threads(2);
  asio::thread_pool blocking(1);
  ferrule::ferrobase::support::ManualClock clock;
  const asio::any_io_executor account = asio::make_strand(threads.get_executor());
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(account, clock, blocking.get_executor());
  auto client = Client::create({.runtime = runtime, .id_prefix_bytes = std::array<std::uint8_t, 2>{1, 2}});
  auto sink = std::make_shared<CountingSink>();
  client->begin_run();
  client->attach_connection(sink);

  constexpr int kRequests = 40;
  std::atomic<int> ended{0};
  std::promise<void> all_ended;
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        account,
        [](std::shared_ptr<Client> c, int n, std::atomic<int>* count, std::promise<void>* done) -> Task<void> {
          static_cast<void>(co_await c->send_iq("race-" + std::to_string(n), race_ping()));
          if (count->fetch_add(1) + 1 == kRequests) done->set_value();
        }(client, i, &ended, &all_ended),
        ferrule::ferrobase::support::log_stray_exception{"race request"});
  }
  std::promise<void> torn_down;
  asio::co_spawn(
      account,
      [](std::shared_ptr<Client> c, std::shared_ptr<CountingSink> s, std::promise<void>* done) -> Task<void> {
        co_await c->teardown_connection();
        c->attach_connection(std::move(s));
        done->set_value();
      }(client, sink, &torn_down),
      ferrule::ferrobase::support::log_stray_exception{"race teardown"});
  // Answers arrive from a thread of their own while the teardown runs.
  std::thread answers([&client] {
    for (int i = 0; i < kRequests; ++i) {
      static_cast<void>(client->deliver_response(answer("race-" + std::to_string(i), "result")));
    }
  });
  answers.join();
  ASSERT_EQ(torn_down.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(all_ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "every request ended: answered, or with its connection";
  {
    const std::lock_guard lock(client->waiter_table()->mutex);
    EXPECT_EQ(client->waiter_table()->waiters.size(), 0u);
  }
  client->disconnect();
  threads.join();
  blocking.join();
}

}  // namespace
}  // namespace ferrule::client::test
