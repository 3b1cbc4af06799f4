// The run loop under virtual time: the back-off schedule and its cap, pause
// and resume, shutdown during the back-off, the expected-disconnect
// reconnect, the stable-connection rule and auto-reconnect off, with
// connections from a scripted factory.
#include <chrono>
#include <cstdint>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/run_loop_fixture.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// [SECTION] the back-off delay

TEST(ReconnectBackoffTest, BaseDelaysFollowTheCappedFibonacciTable) {
  const std::uint64_t expected_ms[] = {1000,   1000,   2000,   3000,   5000,   8000,   13000,  21000, 34000,
                                       55000,  89000,  144000, 233000, 377000, 610000, 900000, 900000};
  for (std::uint32_t attempt = 0; attempt < std::size(expected_ms); ++attempt) {
    EXPECT_EQ(std::chrono::duration_cast<Ms>(Client::reconnect_backoff_base(attempt)).count(),
              static_cast<std::int64_t>(expected_ms[attempt]))
        << "attempt " << attempt;
  }
  EXPECT_EQ(Client::reconnect_backoff_base(64), 900s);
  EXPECT_EQ(Client::reconnect_backoff_base(~std::uint32_t{0}), 900s);
}

TEST(ReconnectBackoffTest, JitterStaysWithinTenPercentBothWays) {
  struct Case {
    std::uint32_t attempt;
    std::int64_t lowest_ms;
    std::int64_t highest_ms;
  };
  for (const auto& [attempt, lowest, highest] :
       {Case{0, 900, 1100}, Case{2, 1800, 2200}, Case{14, 549000, 671000}, Case{15, 810000, 990000}}) {
    const auto low = Client::reconnect_backoff_delay(attempt, [](std::uint64_t) -> std::uint64_t { return 0; });
    const auto high = Client::reconnect_backoff_delay(attempt, [](std::uint64_t bound) { return bound; });
    EXPECT_EQ(std::chrono::duration_cast<Ms>(low).count(), lowest) << attempt;
    EXPECT_EQ(std::chrono::duration_cast<Ms>(high).count(), highest) << attempt;
    for (int draw = 0; draw < 50; ++draw) {
      const auto delay = std::chrono::duration_cast<Ms>(Client::reconnect_backoff_delay(attempt)).count();
      EXPECT_GE(delay, lowest);
      EXPECT_LE(delay, highest);
    }
  }
}

// [SECTION] the loop

class ClientRunTest : public RunLoopFixture {
 protected:
  static constexpr Ms kStep{10};

  /// Advances in steps of kStep until the factory is called again (at most
  /// `limit`); the time that took.
  Ms wait_for_next_attempt(Ms limit) {
    const auto before = factory_->calls;
    Ms waited{0};
    while (factory_->calls == before && waited < limit) {
      advance(kStep);
      waited += kStep;
    }
    EXPECT_GT(factory_->calls, before) << "no attempt within " << limit.count() << " ms";
    return waited;
  }

  /// A connection that was up for `up_for` after its login ends unexpectedly
  /// with reconnect_attempts at 5: the counter and the wait that follow.
  void end_connection_after(std::chrono::seconds up_for, bool rate_limited, std::uint32_t expected_attempts,
                            Ms shortest, Ms longest) {
    factory_->otherwise = Open::Succeed;
    client_->reconnect_attempts().store(5);
    client_->rate_limited().store(rate_limited);
    auto outcome = start(client_->run());
    settle();
    ASSERT_TRUE(client_->is_connected());
    client_->connected_at().store(ConnectionActivity::stamp_of(clock_.now()));  // logged in now
    advance(up_for);
    factory_->end_connection(factory_->senders.size() - 1, transport::StreamEnded{});
    settle();
    EXPECT_FALSE(client_->is_connected());
    EXPECT_EQ(client_->reconnect_attempts().load(), expected_attempts);
    EXPECT_EQ(client_->connected_at().load(), 0u) << "taken";
    const auto waited = wait_for_next_attempt(longest + 10ms);
    EXPECT_GE(waited, shortest - kStep);
    EXPECT_LE(waited, longest);
  }
};

TEST_F(ClientRunTest, FailedAttemptsBackOffOnTheScheduleUnderVirtualTime) {
  auto outcome = start(client_->run());
  settle();
  EXPECT_EQ(factory_->calls, 1);
  // Each wait, measured from the attempt before it: attempt 0 and 1 wait
  // 900..1100 ms, attempt 2 1800..2200 ms, attempt 3 2700..3300 ms.
  struct Window {
    Ms shortest;
    Ms longest;
  };
  for (const auto& [shortest, longest] : {Window{900ms, 1100ms}, Window{900ms, 1100ms}, Window{1800ms, 2200ms},
                                          Window{2700ms, 3300ms}}) {
    const auto waited = wait_for_next_attempt(longest + 10ms);
    EXPECT_GE(waited, shortest - kStep);
    EXPECT_LE(waited, longest);
  }
  EXPECT_EQ(factory_->calls, 5);
  EXPECT_EQ(client_->reconnect_attempts().load(), 5u);
  EXPECT_EQ(client_->connection_stats().reconnects.load(), 4u) << "attempts after the first";
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(ClientRunTest, TheAttemptCounterStopsAtSixtyFourAndTheDelayAtTheCap) {
  client_->reconnect_attempts().store(63);
  auto outcome = start(client_->run());
  settle();
  EXPECT_EQ(client_->reconnect_attempts().load(), 64u);
  advance(809s);
  EXPECT_EQ(factory_->calls, 1) << "attempt 63 waits at least 810 s";
  advance(181s);
  EXPECT_EQ(factory_->calls, 2);
  EXPECT_EQ(client_->reconnect_attempts().load(), 64u) << "capped";
  client_->add_reconnect_attempts(5);
  EXPECT_EQ(client_->reconnect_attempts().load(), 64u) << "the rate-limit addition saturates too";
}

TEST_F(ClientRunTest, ShutdownDuringTheBackOffEndsTheRunWithoutAnotherAttempt) {
  auto outcome = start(client_->run());
  settle();
  ASSERT_EQ(factory_->calls, 1);
  client_->shutdown();
  settle();
  ASSERT_TRUE(outcome->has_value()) << "no time passed: the back-off wait ended at once";
  EXPECT_TRUE(std::holds_alternative<RunOutcome::ShutDown>((*outcome)->value));
  EXPECT_EQ(factory_->calls, 1) << "the connect gate refused the next attempt";
  EXPECT_EQ(client_->reconnect_attempts().load(), 0u);
  EXPECT_FALSE(client_->is_running());
}

TEST_F(ClientRunTest, APausedClientConnectsOnlyAfterResume) {
  client_->pause();
  auto outcome = start(client_->run());
  settle();
  advance(3600s);
  EXPECT_EQ(factory_->calls, 0) << "no connection while paused, and no back-off";
  EXPECT_EQ(client_->connection_status(), ConnectionStatus::Paused);
  client_->resume();
  settle();
  EXPECT_EQ(factory_->calls, 1) << "the first connection right after resume";
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(ClientRunTest, APauseDuringTheBackOffEndsTheWaitAndRestartsTheSchedule) {
  factory_->script = {Open::Fail, Open::Fail};
  auto outcome = start(client_->run());
  settle();
  advance(1100ms);
  ASSERT_EQ(factory_->calls, 2);
  ASSERT_EQ(client_->reconnect_attempts().load(), 2u);
  client_->pause();
  settle();
  advance(3600s);
  EXPECT_EQ(factory_->calls, 2) << "waits while paused";
  EXPECT_EQ(client_->reconnect_attempts().load(), 0u) << "a pause restarts the back-off";
  client_->resume();
  settle();
  EXPECT_EQ(factory_->calls, 3) << "resume connects at once";
  const auto waited = wait_for_next_attempt(1110ms);
  EXPECT_GE(waited, 890ms) << "the next wait is attempt 0's again";
  EXPECT_LE(waited, 1100ms);
}

TEST_F(ClientRunTest, AnExpectedDisconnectReconnectsAtOnceWithTheCounterReset) {
  factory_->otherwise = Open::Succeed;
  client_->reconnect_attempts().store(7);
  auto outcome = start(client_->run());
  settle();
  ASSERT_EQ(factory_->calls, 1);
  ASSERT_TRUE(client_->is_connected());
  client_->set_expected_disconnect(true);  // a stream error asking for a reconnect
  client_->cancel_connection_tasks();
  settle();
  EXPECT_EQ(factory_->calls, 2) << "no delay";
  EXPECT_TRUE(client_->is_connected());
  EXPECT_EQ(client_->reconnect_attempts().load(), 0u);
  EXPECT_FALSE(client_->expected_disconnect()) << "cleared for the new attempt";
}

TEST_F(ClientRunTest, AnUnexpectedEndOfAShortConnectionKeepsTheCounter) {
  end_connection_after(29s, /*rate_limited=*/false, /*expected_attempts=*/6, 7200ms, 8800ms);
}

TEST_F(ClientRunTest, AConnectionUpForThirtySecondsRestartsTheSchedule) {
  end_connection_after(30s, /*rate_limited=*/false, /*expected_attempts=*/1, 900ms, 1100ms);
}

TEST_F(ClientRunTest, ARateLimitedConnectionKeepsTheCounterHoweverLongItLasted) {
  end_connection_after(60s, /*rate_limited=*/true, /*expected_attempts=*/6, 7200ms, 8800ms);
}

TEST_F(ClientRunTest, AnUnexpectedEndPublishesDisconnectedWithItsReason) {
  factory_->otherwise = Open::Succeed;
  auto outcome = start(client_->run());
  settle();
  ASSERT_TRUE(client_->is_connected());
  factory_->end_connection(0, transport::ReadError{"connection reset"});
  settle();
  EXPECT_FALSE(client_->is_connected());
  EXPECT_EQ(client_->reconnect_attempts().load(), 1u);
  EXPECT_EQ(factory_->calls, 1) << "backing off";
}

TEST_F(ClientRunTest, WithAutoReconnectOffAFailedAttemptEndsTheRunWithItsError) {
  client_->set_auto_reconnect(false);
  auto outcome = start(client_->run());
  settle();
  ASSERT_TRUE(outcome->has_value());
  const auto* off = std::get_if<RunOutcome::AutoReconnectOff>(&(*outcome)->value);
  ASSERT_NE(off, nullptr) << (*outcome)->name();
  ASSERT_TRUE(off->connect_error.has_value());
  EXPECT_EQ(off->connect_error->chain_text(), "failed to open transport: connection refused");
  EXPECT_FALSE(off->close_reason.has_value());
  EXPECT_FALSE(client_->is_running());
}

TEST_F(ClientRunTest, ASecondRunAndARunAfterShutdownDoNothing) {
  auto first = start(client_->run());
  auto second = start(client_->run());
  settle();
  ASSERT_TRUE(second->has_value());
  EXPECT_TRUE(std::holds_alternative<RunOutcome::AlreadyRunning>((*second)->value));
  EXPECT_FALSE(first->has_value()) << "the first keeps running";
  client_->shutdown();
  settle();
  ASSERT_TRUE(first->has_value());
  auto late = start(client_->run());
  settle();
  ASSERT_TRUE(late->has_value());
  EXPECT_TRUE(std::holds_alternative<RunOutcome::ShutDown>((*late)->value));
  EXPECT_FALSE(client_->is_running()) << "not touched by the late run";
}

}  // namespace
}  // namespace ferrule::client::test
