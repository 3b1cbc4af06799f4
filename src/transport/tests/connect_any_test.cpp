// Staggered connection attempts with fake connectors on loopback timing.
#include "src/transport/connect_any.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "testkit/support/run_task.h"

namespace orvo::transport {
namespace {

using namespace asio::experimental::awaitable_operators;
using ferrule::ferrobase::support::Task;
using ferrule::transports::websocket::testing::LogCapture;
using testkit::support::run_task;
using ferrule::transports::websocket::testing::sleep_for;
using ferrule::transports::websocket::testing::wait_until;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// What a fake attempt on one port does after `after`.
struct Plan {
  milliseconds after{0};
  enum { Connect, Refuse, Unreachable, Hang } what = Connect;
};

struct Journal {
  Clock::time_point start = Clock::now();
  std::map<std::uint16_t, milliseconds> started;
  std::map<std::uint16_t, bool> cancelled;
};

TcpEndpoint v4(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }
TcpEndpoint v6(std::uint16_t port) { return {asio::ip::make_address("::1"), port}; }

Connector fake(std::map<std::uint16_t, Plan> plans, Journal& journal) {
  return [plans, &journal](TcpEndpoint address) -> Task<std::expected<TcpSocket, std::error_code>> {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto port = address.port();
    journal.started[port] = std::chrono::duration_cast<milliseconds>(Clock::now() - journal.start);
    const auto plan = plans.at(port);
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             plan.what == Plan::Hang ? milliseconds(60'000) : plan.after);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      journal.cancelled[port] = true;
      co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    switch (plan.what) {
      case Plan::Refuse: co_return std::unexpected(std::make_error_code(std::errc::connection_refused));
      case Plan::Unreachable: co_return std::unexpected(std::make_error_code(std::errc::network_unreachable));
      default: break;
    }
    co_return TcpSocket(co_await asio::this_coro::executor);
  };
}

TEST(ConnectAny, LaterAttemptWinsWhileEarlierHangsAndIsCancelled) {
  asio::io_context io;
  LogCapture log("orvo::transport");
  Journal journal;
  std::optional<std::uint16_t> winner;
  run_task(io, [&]() -> Task<void> {
    std::vector<TcpEndpoint> addresses{v4(1), v6(2)};
    auto connector = fake({{1, {.what = Plan::Hang}}, {2, {milliseconds(60)}}}, journal);
    auto result = co_await connect_any(std::move(addresses), std::move(connector), milliseconds(50));
    if (result) winner = result->address.port();
    // The hanging attempt reports its cancellation.
    EXPECT_TRUE(co_await wait_until([&] { return journal.cancelled[1]; }));
  }());
  EXPECT_EQ(winner, std::optional<std::uint16_t>(2));
  EXPECT_GE(journal.started[2], milliseconds(45));  // staggered, not at once
  EXPECT_EQ(log.count("debug: connected to [::1]:2"), 1);
}

// With a stagger delay of an hour, the second attempt can only start within
// the test's limit because the first one failed.
TEST(ConnectAny, FailureStartsTheNextAttemptAtOnce) {
  asio::io_context io;
  Journal journal;
  std::optional<std::uint16_t> winner;
  run_task(io, [&]() -> Task<void> {
    std::vector<TcpEndpoint> addresses{v4(1), v4(2)};
    auto connector = fake({{1, {milliseconds(10), Plan::Refuse}}, {2, {}}}, journal);
    auto result = co_await connect_any(std::move(addresses), std::move(connector), std::chrono::hours(1));
    if (result) winner = result->address.port();
  }(), std::chrono::seconds(10));
  EXPECT_EQ(winner, std::optional<std::uint16_t>(2));
}

// The first attempt connects 20 ms in and the stagger delay is 50 ms. The
// event loop is kept busy from the first attempt's start until both have
// passed, so that the attempt's result and the stagger timer become ready
// in the same pass of the loop; the second attempt would never connect.
// The first attempt's connection must win all the same.
TEST(ConnectAny, WinnerReadyInTheSamePassAsTheStaggerTimerIsKept) {
  asio::io_context io;
  LogCapture log("orvo::transport");
  std::optional<std::uint16_t> winner;
  Connector connector = [&](TcpEndpoint address) -> Task<std::expected<TcpSocket, std::error_code>> {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto executor = co_await asio::this_coro::executor;
    const bool first = address.port() == 1;
    asio::steady_timer timer(executor, first ? milliseconds(20) : std::chrono::hours(1));
    if (first) {
      asio::post(executor, [until = Clock::now() + milliseconds(120)] { std::this_thread::sleep_until(until); });
    }
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    co_return TcpSocket(executor);
  };
  run_task(io, [&]() -> Task<void> {
    std::vector<TcpEndpoint> addresses{v4(1), v4(2)};
    auto result = co_await connect_any(std::move(addresses), connector, milliseconds(50));
    if (result) winner = result->address.port();
  }(), std::chrono::seconds(10));
  EXPECT_EQ(winner, std::optional<std::uint16_t>(1));
  EXPECT_EQ(log.count("debug: connected to 127.0.0.1:1"), 1);
}

TEST(ConnectAny, EveryAttemptFailingGivesTheCombinedError) {
  asio::io_context io;
  LogCapture log("orvo::transport");
  Journal journal;
  std::optional<IoError> error;
  run_task(io, [&]() -> Task<void> {
    std::vector<TcpEndpoint> addresses{v4(1), v6(2)};
    auto connector = fake({{1, {milliseconds(5), Plan::Refuse}}, {2, {milliseconds(5), Plan::Unreachable}}}, journal);
    auto result = co_await connect_any(std::move(addresses), std::move(connector), milliseconds(50));
    if (!result) error = result.error();
  }());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text, "no address answered: 127.0.0.1:1: Connection refused; [::1]:2: Network is unreachable");
  EXPECT_EQ(error->code, std::errc::network_unreachable);
  EXPECT_EQ(log.count("info: could not connect to 127.0.0.1:1: Connection refused"), 1);
}

TEST(ConnectAny, AbandonedRunCancelsPendingAttempts) {
  asio::io_context io;
  Journal journal;
  run_task(io, [&]() -> Task<void> {
    std::vector<TcpEndpoint> addresses{v4(1), v4(2)};
    auto connector = fake({{1, {.what = Plan::Hang}}, {2, {.what = Plan::Hang}}}, journal);
    // The caller gives up after 40 ms.
    auto first = co_await (connect_any(std::move(addresses), std::move(connector), milliseconds(10)) ||
                           sleep_for(milliseconds(40)));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_TRUE(co_await wait_until([&] { return journal.cancelled[1] && journal.cancelled[2]; }));
  }());
  EXPECT_TRUE(journal.cancelled[1]);
  EXPECT_TRUE(journal.cancelled[2]);
}

TEST(ConnectAny, RealConnectsToALoopbackListener) {
  asio::io_context io;
  asio::ip::tcp::acceptor open(io, v4(0));
  std::uint16_t closed_port = 0;
  {
    asio::ip::tcp::acceptor closing(io, v4(0));
    closed_port = closing.local_endpoint().port();
  }
  run_task(io, [&]() -> Task<void> {
    std::vector<TcpEndpoint> addresses{v4(closed_port), v4(open.local_endpoint().port())};
    auto result = co_await connect_any(std::move(addresses), tcp_connector(), milliseconds(250));
    ORVO_CO_ASSERT(result.has_value());
    EXPECT_EQ(result->address.port(), open.local_endpoint().port());
  }());
}

}  // namespace
}  // namespace orvo::transport
