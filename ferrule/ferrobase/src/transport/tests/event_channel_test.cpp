#include "ferrule/ferrobase/src/transport/event_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrobase::transport {
namespace {

using namespace asio::experimental::awaitable_operators;

template <class F>
void run(F body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await body();
    done = true;
  }, ferrule_support::log_stray_exception{"test"});
  io.run();
  ASSERT_TRUE(done);
}

SharedBytes bytes_of(int n) { return SharedBytes(ferrobase_binary::Bytes(static_cast<std::size_t>(n), 7)); }

TEST(EventChannel, DeliversInOrderThenCloses) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = co_await make_event_channel(kEventCapacity);
    EXPECT_TRUE(tx.try_send(Connected{}));
    TransportEvent data = DataReceived{bytes_of(3)};
    TransportEvent end = Disconnected{StreamEnded{}};
    const bool data_sent = co_await tx.send(std::move(data));
    const bool end_sent = co_await tx.send(std::move(end));
    EXPECT_TRUE(data_sent);
    EXPECT_TRUE(end_sent);
    tx.close();
    auto a = co_await rx.receive();
    auto b = co_await rx.receive();
    auto c = co_await rx.receive();
    auto d = co_await rx.receive();
    EXPECT_TRUE(a && std::holds_alternative<Connected>(*a));
    EXPECT_TRUE(b && std::get<DataReceived>(*b).data.size() == 3);
    EXPECT_TRUE(c && std::holds_alternative<Disconnected>(*c));
    EXPECT_FALSE(d.has_value());
    EXPECT_TRUE(rx.is_closed());
  });
}

TEST(EventChannel, FullChannelMakesSenderWaitUntilReceiverTakes) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = co_await make_event_channel(2);
    EXPECT_TRUE(tx.try_send(Connected{}));
    EXPECT_TRUE(tx.try_send(Connected{}));
    EXPECT_FALSE(tx.try_send(Connected{}));
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    // The send stays pending while full; the timer wins.
    TransportEvent extra = Connected{};
    auto first = co_await (tx.send(std::move(extra)) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_EQ(tx.queued(), 2u);
    // Taking one event makes room for a waiting sender.
    auto taker = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
      (void)co_await rx.receive();
    };
    TransportEvent end = Disconnected{UnknownReason{}};
    const bool sent = co_await (tx.send(std::move(end)) && taker());
    EXPECT_TRUE(sent);
    EXPECT_EQ(tx.queued(), 2u);
  });
}

TEST(EventChannel, ReleasedReceiverFailsSendsAndWakesWaitingSender) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = co_await make_event_channel(1);
    EXPECT_TRUE(tx.try_send(Connected{}));
    auto dropper = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
      rx.close();
    };
    TransportEvent extra = Connected{};
    const bool sent = co_await (tx.send(std::move(extra)) && dropper());
    EXPECT_FALSE(sent);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.try_send(Connected{}));
  });
}

TEST(EventChannel, ReceiverWaitsForSenderAndSeesCloseOnRelease) {
  run([]() -> asio::awaitable<void> {
    auto [tx, rx] = co_await make_event_channel(4);
    auto producer = [](EventSender sender) -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
      TransportEvent data = DataReceived{bytes_of(1)};
      (void)co_await sender.send(std::move(data));
      // Released here: the receiver must still get the queued event.
    };
    auto consumer = [&]() -> asio::awaitable<int> {
      int count = 0;
      while (auto event = co_await rx.receive()) ++count;
      co_return count;
    };
    const int count = co_await (producer(std::move(tx)) && consumer());
    EXPECT_EQ(count, 1);
  });
}

}  // namespace
}  // namespace ferrobase::transport
