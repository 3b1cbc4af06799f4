// The client's connection state: generation, flags, activity record, the
// connection-state event, the waiters of sent stanzas, and the quiet-or-warn
// rule of background failures.
#include <atomic>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/accessors/log_presence_failure.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::WaitOutcome;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ::testing::ElementsAre;

class ClientStateTest : public ClientFixture {};

TEST_F(ClientStateTest, GenerationAdvancesByOneAndIsSharedWithTheCell) {
  const auto cell = client_->generation_cell();
  EXPECT_EQ(client_->connection_generation(), 0u);
  EXPECT_EQ(client_->advance_generation(), 1u);
  EXPECT_EQ(client_->advance_generation(), 2u);
  EXPECT_EQ(cell->load(), 2u) << "a task holding the cell sees the change";
  cell->store(7);
  EXPECT_EQ(client_->connection_generation(), 7u);
}

TEST_F(ClientStateTest, FlagsStartAsANewClientNeedsThemAndKeepWhatIsSet) {
  const auto fresh = Client::create({.runtime = runtime_});
  EXPECT_FALSE(fresh->expected_disconnect());
  EXPECT_FALSE(fresh->is_logged_in());
  EXPECT_FALSE(fresh->is_paused());
  EXPECT_TRUE(fresh->auto_reconnect());
  EXPECT_FALSE(fresh->is_running());
  EXPECT_FALSE(fresh->is_connecting());
  EXPECT_FALSE(fresh->is_connected());
  EXPECT_FALSE(fresh->pause_pending().load());
  EXPECT_FALSE(fresh->rate_limited().load());
  EXPECT_EQ(fresh->reconnect_attempts().load(), 0u);
  EXPECT_EQ(fresh->connected_at().load(), 0u);
  EXPECT_EQ(fresh->logged_in_generation().load(), ~std::uint64_t{0}) << "no login yet";
  EXPECT_FALSE(fresh->last_stream_error().has_value());
  fresh->set_expected_disconnect(true);
  fresh->set_logged_in(true);
  fresh->pause();
  fresh->set_auto_reconnect(false);
  EXPECT_TRUE(fresh->begin_run());
  EXPECT_FALSE(fresh->begin_run()) << "one owner at a time";
  EXPECT_TRUE(fresh->expected_disconnect());
  EXPECT_TRUE(fresh->is_logged_in());
  EXPECT_TRUE(fresh->is_paused());
  EXPECT_FALSE(fresh->auto_reconnect());
  EXPECT_TRUE(fresh->is_running());
}

TEST_F(ClientStateTest, CollaboratorsAreNullUnlessGivenAndTheClockIsTheRuntimes) {
  const auto fresh =
      Client::create({.runtime = runtime_, .sent_message_retention = 3600, .ab_props_fetch_enabled = false});
  EXPECT_EQ(fresh->events(), nullptr);
  EXPECT_EQ(fresh->persistence(), nullptr);
  EXPECT_EQ(fresh->store(), nullptr);
  EXPECT_EQ(fresh->signal_cache(), nullptr);
  EXPECT_EQ(fresh->ab_props(), nullptr);
  EXPECT_EQ(fresh->sent_message_retention(), 3600u);
  EXPECT_FALSE(fresh->ab_props_fetch_enabled());
  ASSERT_NE(fresh->clock(), nullptr);
  EXPECT_EQ(fresh->clock().get(), &clock_) << "an AsioRuntime's clock is the client's";
  const auto before = fresh->clock()->now();
  advance(3s);
  EXPECT_EQ(fresh->clock()->now() - before, 3s);
}

TEST_F(ClientStateTest, ActivityKeepsTheFirstSendSinceTheLastInboundData) {
  ConnectionActivity activity;
  EXPECT_FALSE(activity.last_inbound_at());
  EXPECT_FALSE(activity.first_send_at());
  const auto start = clock_.now();
  activity.note_inbound(start);
  activity.note_send(start + 1s);
  activity.note_send(start + 2s);
  ASSERT_TRUE(activity.first_send_at());
  EXPECT_EQ(*activity.first_send_at(), start + 1s) << "only the first send after inbound data counts";
  activity.note_inbound(start + 3s);
  EXPECT_FALSE(activity.first_send_at()) << "inbound data clears the send mark";
  EXPECT_EQ(*activity.last_inbound_at(), start + 3s);
  activity.reset();
  EXPECT_EQ(activity.last_inbound.load(), 0u);
  EXPECT_EQ(activity.first_send.load(), 0u);
}

TEST_F(ClientStateTest, ActivityStampOfTimeZeroIsNotEmpty) {
  ConnectionActivity activity;
  activity.note_inbound(ConnectionActivity::TimePoint{});
  EXPECT_EQ(activity.last_inbound.load(), 1u);
  EXPECT_EQ(*activity.last_inbound_at(), ConnectionActivity::TimePoint{});
}

TEST_F(ClientStateTest, AttachStartsTheActivityAndTeardownClearsIt) {
  advance(5s);
  client_->attach_connection(sink_);
  EXPECT_EQ(*client_->activity().last_inbound_at(), clock_.now());
  client_->activity().note_send(clock_.now());
  client_->connection_ended();
  EXPECT_EQ(client_->activity().last_inbound.load(), 0u);
  EXPECT_EQ(client_->activity().first_send.load(), 0u);
  EXPECT_FALSE(client_->is_connected());
}

TEST_F(ClientStateTest, ConnectionChangesWakeTheStateEventOnceEach) {
  const auto waits = [](std::shared_ptr<Client> client) -> Task<WaitOutcome> {
    const auto listener = client->state_changed().listen();
    co_return co_await listener->wait();
  };
  auto first = start(waits(client_));
  settle();
  EXPECT_FALSE(first->has_value());
  client_->connection_ended();
  settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, WaitOutcome::Reached);

  auto second = start(waits(client_));
  settle();
  EXPECT_FALSE(second->has_value()) << "a new wait sees the next change, not the last one";
  client_->attach_connection(sink_);
  settle();
  ASSERT_TRUE(second->has_value());
}

TEST_F(ClientStateTest, SendWaiterIsCheckedOnItsAckAndSweptAfterTwoTicksWithoutOne) {
  std::vector<std::string> checked;
  client_->register_send_waiter("m1", [&](NodePtr ack) { checked.push_back(std::string(ack->tag.view())); });
  client_->register_send_waiter("m2", [&](NodePtr) { checked.push_back("m2"); });
  EXPECT_EQ(registered(), 2u);
  EXPECT_TRUE(
      client_->deliver_response(std::make_shared<const Node>(NodeBuilder("ack").attr("id", "m1").build())));
  EXPECT_THAT(checked, ElementsAre("ack"));
  {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    EXPECT_EQ(client_->waiter_table()->waiters.sweep_phash_checks(), 0u) << "one sweep keeps it";
    EXPECT_EQ(client_->waiter_table()->waiters.sweep_phash_checks(), 1u) << "the second drops it";
  }
  EXPECT_EQ(registered(), 0u);
}

TEST_F(ClientStateTest, SendWaiterReplacesAStreamingEntryAndLowersTheStreamingCount) {
  {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    ASSERT_NE(client_->waiter_table()->waiters.try_insert("s1", ResponseWaiter::streaming([](StreamedIqPayload, bool) {})),
              0u);
    ASSERT_EQ(client_->waiter_table()->waiters.streaming_count(), 1u);
  }
  client_->register_send_waiter("s1", [](NodePtr) {});
  const std::lock_guard lock(client_->waiter_table()->mutex);
  EXPECT_EQ(client_->waiter_table()->waiters.streaming_count(), 0u);
  EXPECT_EQ(client_->waiter_table()->waiters.size(), 1u);
}

TEST_F(ClientStateTest, RemoveAckWaiterDropsOnlyTheNamedEntry) {
  bool ran = false;
  client_->register_send_waiter("keep", [](NodePtr) {});
  client_->register_send_waiter("gone", [&](NodePtr) { ran = true; });
  client_->remove_ack_waiter("gone");
  client_->remove_ack_waiter("never-there");
  EXPECT_EQ(registered(), 1u);
  EXPECT_FALSE(
      client_->deliver_response(std::make_shared<const Node>(NodeBuilder("ack").attr("id", "gone").build())));
  EXPECT_FALSE(ran);
}

struct PresenceCase {
  const char* name;
  bool running;
  bool expected_disconnect;
  std::optional<IqError> iq_error;  // none: a plain general error
  bool quiet;
};

class LogPresenceFailureTest : public ClientFixture, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(LogPresenceFailureTest, QuietOnlyWhenShuttingDownOrTheConnectionIsGone) {
  const auto& param = GetParam();
  const auto client = Client::create({.runtime = runtime_});
  if (param.running) client->begin_run();
  client->set_expected_disconnect(param.expected_disconnect);
  LogCapture log("ferrule::client::accessors");
  if (param.iq_error) {
    // Wrapped in a general error: the IQ error is found in the chain.
    accessors::log_presence_failure(*client, "sending presence",
                                    GeneralError::context("presence request", *param.iq_error));
  } else {
    accessors::log_presence_failure(*client, "sending presence", GeneralError::msg("boom"));
  }
  ASSERT_EQ(log.lines().size(), 1u);
  const auto line = log.lines().front();
  if (param.quiet) {
    EXPECT_TRUE(line.starts_with("debug Skipping sending presence during shutdown: ")) << line;
  } else {
    EXPECT_TRUE(line.starts_with("warning Failed sending presence: ")) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPresenceFailureTest,
    ::testing::Values(PresenceCase{"running", true, false, std::nullopt, false},
                      PresenceCase{"not_running", false, false, std::nullopt, true},
                      PresenceCase{"expected_disconnect", true, true, std::nullopt, true},
                      PresenceCase{"not_connected", true, false, IqError::not_connected(), true},
                      PresenceCase{"channel_closed", true, false, IqError::internal_channel_closed(), true},
                      PresenceCase{"timeout_warns", true, false, IqError::timeout(), false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ClientStateTest, LogPresenceFailureReadsAPlainIqError) {
  LogCapture log("ferrule::client::accessors");
  accessors::log_presence_failure(*client_, "fetching", IqError::not_connected());
  accessors::log_presence_failure(*client_, "fetching", IqError::timeout());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "debug Skipping fetching during shutdown: client is not connected");
  EXPECT_EQ(lines[1], "warning Failed fetching: IQ request timed out");
}

}  // namespace
}  // namespace ferrule::client::test
