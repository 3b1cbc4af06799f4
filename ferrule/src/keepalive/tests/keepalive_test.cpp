// The keepalive loop under virtual time, over an in-memory connection that
// answers pings as each test says: idle pings, recent activity, pending
// responses, failed pings, the watchdog, its exits, and the periodic upkeep
// that its ticks start by time across connections.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/upkeep/tests/recording_store.h"
#include "ferrule/src/client/upkeep/upkeep_tasks.h"
#include "ferrule/src/keepalive/keepalive.h"

namespace ferrule::keepalive::test {
namespace {

using namespace std::chrono_literals;
using ferrule::client::Client;
using ferrule::client::ClientError;
using ferrule::client::FrameSink;
using ferrule::client::Node;
using ferrule::client::NodePtr;
using ferrule::client::SharedBytes;
using ferrule::client::test::ClientFixture;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::request::IqError;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

/// How the fake server treats a ping.
enum class Reply : std::uint8_t { Pong, ServerError, Silence };

/// The connection: marks each send in the client's activity record (as
/// the Noise sender does), keeps what was written, and answers pings as
/// told (the answer counts as inbound data, as the reader would note it).
class FakeServer final : public FrameSink {
 public:
  FakeServer(std::shared_ptr<Client> client, ferrule::ferrobase::support::Clock& clock)
      : client_(std::move(client)), clock_(clock) {}

  ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(
      SharedBytes plaintext) override {
    client_->activity().note_send(clock_.now());
    auto node = ferrule::ferrobase::binary::unmarshal_ref(plaintext.span().subspan(1));
    if (!node) co_return std::expected<void, ClientError>{};
    auto owned = node->to_owned();
    const bool is_ping =
        owned.tag.view() == "iq" && owned.attr_str("xmlns") && owned.attr_str("xmlns")->view() == "w:p";
    if (!is_ping) {
      written.push_back(std::move(owned));
      co_return std::expected<void, ClientError>{};
    }
    const auto id = ferrule::client::test::id_of(owned);
    pings.push_back(std::move(owned));
    const auto reply = replies.empty() ? fallback : replies.front();
    if (!replies.empty()) replies.pop_front();
    if (reply == Reply::Silence) co_return std::expected<void, ClientError>{};
    auto builder = NodeBuilder("iq").attr("id", id).attr("from", "u.zaravuzu.net");
    if (reply == Reply::Pong) {
      builder = std::move(builder).attr("type", "result").attr("t", "1767225700");
    } else {
      builder =
          std::move(builder)
              .attr("type", "error")
              .children(
                  {NodeBuilder("error").attr("code", "500").attr("text", "internal-server-error").build()});
    }
    auto answer = std::make_shared<const Node>(std::move(builder).build());
    // The answer arrives after the write has returned, like a real one.
    asio::post(client_->runtime()->executor(), [client = client_, answer, this] {
      client->activity().note_inbound(clock_.now());
      client->deliver_response(answer);
    });
    co_return std::expected<void, ClientError>{};
  }

  std::vector<Node> pings;
  std::vector<Node> written;
  std::deque<Reply> replies;
  Reply fallback = Reply::Pong;

 private:
  std::shared_ptr<Client> client_;
  ferrule::ferrobase::support::Clock& clock_;
};

class KeepaliveTest : public ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .store = store_});
    client_->begin_run();
    connect();
  }

  /// A new connection of a new generation, served by a new fake server.
  void connect() {
    server_ = std::make_shared<FakeServer>(client_, clock_);
    client_->attach_connection(server_);
    generation_ = client_->advance_generation();
  }

  /// Starts the loop with a fixed jitter; `done` says when it has ended.
  void start_loop(std::uint32_t jitter_ms = 0) {
    done_ = start(run_loop(keepalive_loop(client_, client_->connection_stop_signal(), generation_,
                                          KeepaliveOptions{.jitter_ms = [jitter_ms] { return jitter_ms; }})));
    settle();
  }

  [[nodiscard]] bool loop_ended() const { return done_ && done_->has_value(); }

  static ferrule::ferrobase::support::Task<bool> run_loop(ferrule::ferrobase::support::Task<void> loop) {
    co_await std::move(loop);
    co_return true;
  }

  /// Registers a request that nobody answers (a response is pending).
  void leave_request_pending() {
    auto request =
        ferrule::ferrobase::iq::new_get("test:pending", ferrule::ferrobase::iq::server_jid(), std::nullopt);
    request.timeout = std::chrono::hours(1);
    pending_.push_back(start(client_->send_info_query(std::move(request))));
    settle();
  }

  std::shared_ptr<ferrule::client::upkeep::test::RecordingStore> store_ =
      std::make_shared<ferrule::client::upkeep::test::RecordingStore>();
  std::shared_ptr<FakeServer> server_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<std::optional<bool>> done_;
  std::vector<std::shared_ptr<std::optional<ferrule::client::IqResult>>> pending_;
};

TEST_F(KeepaliveTest, IdleConnectionIsPingedAfterTheIntervalAndThePongSetsTheServerClock) {
  LogCapture log("Client/Keepalive");
  start_loop();
  advance(15s - 1ms);
  EXPECT_TRUE(server_->pings.empty());
  advance(1ms);
  ASSERT_EQ(server_->pings.size(), 1u);
  const auto& ping = server_->pings[0];
  EXPECT_EQ(ping.attr_str("type")->view(), "get");
  EXPECT_EQ(ping.attr_str("to")->str(), ferrule::ferrobase::iq::server_jid().to_string());
  EXPECT_FALSE(ping.attr_str("target"));
  EXPECT_EQ(ping.children(), nullptr);
  EXPECT_THAT(log.lines(), Contains("debug Sending keepalive ping"));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("debug Received keepalive pong (RTT: ")));
  // The pong says 100 s after the client's wall start, sent at +15 s.
  EXPECT_EQ(client_->server_time_offset_ms(), 85'000);
  EXPECT_FALSE(loop_ended());
}

TEST_F(KeepaliveTest, JitterStretchesTheWaitUpToThirtySeconds) {
  start_loop(kMaxJitterMs);
  advance(30s - 1ms);
  EXPECT_TRUE(server_->pings.empty());
  advance(1ms);
  EXPECT_EQ(server_->pings.size(), 1u);
}

TEST_F(KeepaliveTest, RecentInboundDataMakesThePingUnnecessary) {
  LogCapture log("Client/Keepalive");
  start_loop();
  advance(10s);
  client_->activity().note_inbound(clock_.now());
  advance(5s);
  EXPECT_TRUE(server_->pings.empty());
  EXPECT_TRUE(log.lines().empty()) << "nothing to report when nothing failed";
}

TEST_F(KeepaliveTest, RecentActivityRestoresAfterAFailure) {
  server_->replies = {Reply::ServerError};
  LogCapture log("Client/Keepalive");
  start_loop();
  advance(15s);
  ASSERT_EQ(server_->pings.size(), 1u);
  advance(10s);
  client_->activity().note_inbound(clock_.now());
  advance(5s);
  EXPECT_EQ(server_->pings.size(), 1u);
  EXPECT_THAT(log.lines(), Contains("debug Keepalive restored (recent activity)."));
}

TEST_F(KeepaliveTest, TwoTransientFailuresThenAPongRestoreTheCount) {
  server_->replies = {Reply::ServerError, Reply::ServerError, Reply::Pong};
  LogCapture log("Client/Keepalive");
  start_loop();
  advance(15s);
  advance(15s);
  advance(15s);
  ASSERT_EQ(server_->pings.size(), 3u);
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains("warning Keepalive timeout, error count: 1"));
  EXPECT_THAT(lines, Contains("warning Keepalive timeout, error count: 2"));
  EXPECT_THAT(lines, Contains(HasSubstr("warning Keepalive ping failed: ServerError")));
  EXPECT_THAT(lines, Contains("debug Keepalive restored after 2 failure(s)."));
  EXPECT_FALSE(loop_ended());
}

TEST_F(KeepaliveTest, ThreeServerErrorsInARowForceAReconnectWithoutTheWatchdog) {
  server_->fallback = Reply::ServerError;
  LogCapture log("Client/Keepalive");
  start_loop();
  advance(15s);
  advance(15s);
  EXPECT_FALSE(loop_ended());
  advance(15s);
  ASSERT_TRUE(loop_ended());
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains("warning Keepalive timeout, error count: 3"));
  EXPECT_THAT(lines, Contains("warning 3 consecutive unanswered pings, forcing reconnect."));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("watchdog expired after keepalive attempt"))));
  EXPECT_TRUE(client_->expected_disconnect()) << "a reconnect was forced";
  EXPECT_FALSE(client_->shutdown_signal().is_fired());
  EXPECT_TRUE(client_->expected_disconnect());
  EXPECT_FALSE(client_->is_connected());
}

TEST_F(KeepaliveTest, WithheldPingsTimeOutAndTheWatchdogForcesAReconnect) {
  server_->fallback = Reply::Silence;
  LogCapture log("Client/Keepalive");
  start_loop();
  advance(15s);  // first ping
  advance(20s);  // its time limit: exactly 20 s since the send, not yet the watchdog
  EXPECT_THAT(log.lines(), Contains("warning Keepalive timeout, error count: 1"));
  EXPECT_FALSE(loop_ended());
  advance(15s);  // second ping, the first send is still the one at 15 s
  ASSERT_EQ(server_->pings.size(), 2u);
  advance(20s);
  ASSERT_TRUE(loop_ended());
  EXPECT_THAT(
      log.lines(),
      Contains("warning No inbound data for 55.0s after first send; pending response waiters: 0; watchdog "
               "expired after keepalive attempt, forcing reconnect."));
  EXPECT_TRUE(client_->expected_disconnect()) << "a reconnect was forced";
  EXPECT_FALSE(client_->shutdown_signal().is_fired());
}

TEST_F(KeepaliveTest, PendingResponsesWithRecentEnoughInboundSkipTheRoutinePing) {
  LogCapture log("Client/Keepalive");
  start_loop(5'000);  // ticks at 20 s
  advance(10s);
  leave_request_pending();  // first send at 10 s
  advance(10s);
  EXPECT_TRUE(server_->pings.empty());
  EXPECT_THAT(log.lines(), Contains("debug Skipping routine ping: responses pending"));
}

TEST_F(KeepaliveTest, FirstSendExactlyTwentySecondsOldHasNotExpiredTheWatchdog) {
  LogCapture log("Client/Keepalive");
  start_loop(10'000);  // ticks at 25 s
  advance(5s);
  leave_request_pending();  // first send at 5 s: exactly 20 s old at the tick
  advance(20s);
  EXPECT_TRUE(server_->pings.empty());
  EXPECT_THAT(log.lines(), Contains("debug Skipping routine ping: responses pending"));
}

TEST_F(KeepaliveTest, PendingResponsesWithOldInboundAreProbed) {
  LogCapture log("Client/Keepalive");
  start_loop(kMaxJitterMs);  // ticks at 30 s: the last inbound data is 30 s old
  advance(25s);
  leave_request_pending();
  advance(5s);
  EXPECT_THAT(log.lines(),
              Contains("debug Watchdog expired with responses pending; probing before reconnect"));
  EXPECT_EQ(server_->pings.size(), 1u);
}

TEST_F(KeepaliveTest, NewGenerationEndsTheLoopWithoutAPing) {
  LogCapture log("Client/Keepalive");
  start_loop();
  client_->advance_generation();
  advance(15s);
  ASSERT_TRUE(loop_ended());
  EXPECT_TRUE(server_->pings.empty());
  EXPECT_THAT(log.lines(),
              Contains(fmt::format("debug Connection generation moved on ({} -> {}), exiting keepalive loop.",
                                   generation_, generation_ + 1)));
}

TEST_F(KeepaliveTest, ShutdownSignalEndsTheLoopAtOnce) {
  LogCapture log("Client/Keepalive");
  start_loop();
  client_->shutdown();  // sets the connection's stop signal
  settle();
  ASSERT_TRUE(loop_ended()) << "no time has passed";
  EXPECT_THAT(log.lines(), Contains("debug Shutdown signaled, exiting keepalive loop."));
  EXPECT_EQ(clock_.pending_waits(), 0u) << "the sleep was cancelled";
}

TEST_F(KeepaliveTest, EndedConnectionEndsTheLoopAtOnce) {
  LogCapture log("Client/Keepalive");
  start_loop();
  client_->connection_ended();
  settle();
  ASSERT_TRUE(loop_ended()) << "the connection's stop signal is set";
  EXPECT_EQ(clock_.pending_waits(), 0u);
}

TEST_F(KeepaliveTest, LostConnectionEndsTheLoopAtTheNextTick) {
  LogCapture log("Client/Keepalive");
  start_loop();
  client_->set_connected(false);  // not yet torn down
  advance(15s);
  ASSERT_TRUE(loop_ended());
  EXPECT_THAT(log.lines(), Contains("debug Not connected, exiting keepalive loop."));
}

TEST_F(KeepaliveTest, EachTickSweepsUnansweredSendChecks) {
  start_loop();
  client_->register_send_waiter("msg-1", [](NodePtr) {});
  advance(15s);
  EXPECT_EQ(registered(), 1u) << "one sweep keeps it";
  advance(15s);
  EXPECT_EQ(registered(), 0u) << "the second drops it";
}

TEST_F(KeepaliveTest, FlakyLinkStillGetsItsExpiryPassAndMaintenanceByTime) {
  // The link drops after every third tick. Counting ticks per connection
  // would never reach the expiry or maintenance cadence; the client's
  // schedule counts time across connections.
  for (int connection = 0; connection < 90; ++connection) {
    start_loop();
    advance(15s);
    advance(15s);
    advance(15s);
    client_->connection_ended();
    advance(15s);  // the loop sees the lost connection and ends
    ASSERT_TRUE(loop_ended());
    connect();
  }
  // 90 connections of 60 s each: 5,400 s of link time. A pass starts at
  // the first tick once 270 s have passed since the last one, and ticks
  // are at most 30 s apart (the dropped slot), so passes start 270 to 300 s
  // apart: 18 to 20 of them.
  const auto passes = store_->count("base_keys");
  EXPECT_GE(passes, 18u);
  EXPECT_LE(passes, 20u);
  EXPECT_EQ(store_->count("maintenance"), 1u) << "one hour of link time";
}

ferrule::ferrobase::support::Task<bool> keep_sent_message(std::shared_ptr<ferrule::cache::ClientCaches> caches,
                                                          ferrule::cache::SentMessageKey key,
                                                          ferrule::cache::SentPayload payload) {
  co_await caches->recent_sent_messages.insert(std::move(key), std::move(payload));
  co_return true;
}

TEST_F(KeepaliveTest, EveryTwelfthTickOfTheConnectionSweepsTheClientsCaches) {
  ferrule::cache::testing::ManualCacheClock cache_clock;
  const auto caches = std::make_shared<ferrule::cache::ClientCaches>(
      ferrule::cache::build_client_caches(ferrule::cache::ClientCacheConfig{}, cache_clock.clock()));
  ASSERT_TRUE(client_->install_caches(caches));
  const ferrule::cache::SentMessageKey key{"3EB0", ferrule::ferrobase::binary::Jid::with_user("15551234567")};
  const auto payload = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  (void)start(keep_sent_message(caches, key, payload));
  settle();
  // Expired (300 s to live) but unread: only the sweep removes it.
  cache_clock.set_secs(301);
  const auto held = [&] {
    auto count = start(caches->recent_sent_messages.entry_count());
    settle();
    return count->value_or(99);
  };
  ASSERT_EQ(held(), 1u);
  start_loop();
  for (int tick = 1; tick < 12; ++tick) advance(15s);
  EXPECT_EQ(held(), 1u) << "eleven ticks start no sweep";
  advance(15s);
  EXPECT_EQ(held(), 0u) << "the twelfth does";
}

TEST(KeepaliveSweepCounterTest, TheTwelfthCountedTickStartsASweepAndRestartsTheCount) {
  std::uint32_t ticks = 0;
  std::vector<int> sweeps;
  for (int tick = 1; tick <= 36; ++tick)
    if (count_sweep_tick(ticks)) sweeps.push_back(tick);
  EXPECT_EQ(sweeps, (std::vector<int>{12, 24, 36}));
  EXPECT_EQ(ticks, 0u);
}

struct FailureCase {
  const char* name;
  IqError error;
  PingFailure expected;
};

class PingFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PingFailureTest, ClassifiesAsTheLoopNeeds) {
  EXPECT_EQ(classify_ping_failure(GetParam().error), GetParam().expected);
}

using ferrule::request::IqResponseError;
using ferrule::request::ServerErrorCode;

INSTANTIATE_TEST_SUITE_P(
    Kinds, PingFailureTest,
    ::testing::Values(
        FailureCase{"timeout", IqError::timeout(), PingFailure::Transient},
        FailureCase{"server_error", IqError::server_error(ServerErrorCode{}, nullptr),
                    PingFailure::Transient},
        FailureCase{"unexpected_type", IqError::unexpected_response_type("get"), PingFailure::Transient},
        FailureCase{"parse_error", IqError::parse_error(ferrule::ferrobase::support::GeneralError::msg("x")),
                    PingFailure::Transient},
        FailureCase{"not_connected", IqError::not_connected(), PingFailure::Fatal},
        FailureCase{"channel_closed", IqError::internal_channel_closed(), PingFailure::Fatal},
        FailureCase{"duplicate_id", IqError::duplicate_request_id("a-1"), PingFailure::Fatal},
        FailureCase{"encode_error",
                    IqError::encode_error(ferrule::ferrobase::support::GeneralError::msg("x")),
                    PingFailure::Fatal},
        FailureCase{"client_state", IqError::client_state(ClientError::not_connected()), PingFailure::Fatal},
        FailureCase{"wrapped_timeout", IqError::unclassified(IqResponseError::timeout()),
                    PingFailure::Transient},
        FailureCase{"wrapped_unexpected",
                    IqError::unclassified(IqResponseError::unexpected_response_type(std::nullopt)),
                    PingFailure::Transient},
        FailureCase{"wrapped_not_connected", IqError::unclassified(IqResponseError::not_connected()),
                    PingFailure::Fatal},
        FailureCase{"wrapped_channel_closed",
                    IqError::unclassified(IqResponseError::internal_channel_closed()), PingFailure::Fatal}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(KeepaliveFormatTest, RoundTripHasTwoDecimalsAndItsUnit) {
  EXPECT_EQ(format_round_trip(std::chrono::microseconds(85'210)), "85.21ms");
  EXPECT_EQ(format_round_trip(std::chrono::milliseconds(1'500)), "1.50s");
  EXPECT_EQ(format_round_trip(std::chrono::nanoseconds(0)), "0.00ns");
}

}  // namespace
}  // namespace ferrule::keepalive::test
