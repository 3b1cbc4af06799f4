#include "ferrule/ferrobase/src/transport/event_channel.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::transport {
namespace {

SharedBytes bytes_of(int n) {
  return SharedBytes(ferrule::ferrobase::binary::Bytes(static_cast<std::size_t>(n), 7));
}

/// Starts `task` on `io`; the returned slot holds its result once it ended.
template <class T>
std::shared_ptr<std::optional<T>> start(asio::io_context& io, asio::awaitable<T> task) {
  auto result = std::make_shared<std::optional<T>>();
  asio::co_spawn(io, std::move(task), [result](std::exception_ptr error, T value) {
    if (error) ferrule::ferrobase::support::on_stray_exception("event-channel-test", error);
    result->emplace(std::move(value));
  });
  return result;
}

/// Runs every handler that is ready, without waiting for pending ones.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

/// A new channel of `capacity` events on `io`.
std::pair<EventSender, EventReceiver> make_channel(asio::io_context& io, std::size_t capacity) {
  return testkit::support::run_task(io, make_event_channel(capacity));
}

TEST(EventChannel, DeliversInOrderThenCloses) {
  asio::io_context io;
  auto [tx, rx] = make_channel(io, kEventCapacity);
  EXPECT_TRUE(tx.try_send(Connected{}));
  auto data_sent = start(io, tx.send(DataReceived{bytes_of(3)}));
  settle(io);
  auto end_sent = start(io, tx.send(Disconnected{StreamEnded{}}));
  settle(io);
  ASSERT_TRUE(data_sent->has_value() && end_sent->has_value());
  EXPECT_TRUE(**data_sent);
  EXPECT_TRUE(**end_sent);
  tx.close();
  std::vector<std::optional<TransportEvent>> events;
  for (int i = 0; i < 4; ++i) {
    auto event = start(io, rx.receive());
    settle(io);
    ASSERT_TRUE(event->has_value()) << "receive " << i << " waits on a closed channel";
    events.push_back(std::move(**event));
  }
  EXPECT_TRUE(events[0] && std::holds_alternative<Connected>(*events[0]));
  EXPECT_TRUE(events[1] && std::get<DataReceived>(*events[1]).data.size() == 3);
  EXPECT_TRUE(events[2] && std::holds_alternative<Disconnected>(*events[2]));
  EXPECT_FALSE(events[3].has_value());
  EXPECT_TRUE(rx.is_closed());
}

TEST(EventChannel, FullChannelMakesSenderWaitUntilReceiverTakes) {
  asio::io_context io;
  auto [tx, rx] = make_channel(io, 2);
  EXPECT_TRUE(tx.try_send(Connected{}));
  EXPECT_TRUE(tx.try_send(Connected{}));
  EXPECT_FALSE(tx.try_send(Connected{}));

  auto sent = start(io, tx.send(Disconnected{UnknownReason{}}));
  settle(io);
  EXPECT_FALSE(sent->has_value()) << "a send into a full channel must wait";
  EXPECT_EQ(tx.queued(), 2u);

  ASSERT_TRUE(rx.try_receive());
  settle(io);
  ASSERT_TRUE(sent->has_value());
  EXPECT_TRUE(**sent);
  EXPECT_EQ(tx.queued(), 2u);
}

TEST(EventChannel, ReleasedReceiverFailsSendsAndWakesWaitingSender) {
  asio::io_context io;
  auto [tx, rx] = make_channel(io, 1);
  EXPECT_TRUE(tx.try_send(Connected{}));
  auto sent = start(io, tx.send(Connected{}));
  settle(io);
  EXPECT_FALSE(sent->has_value());

  rx.close();
  settle(io);
  ASSERT_TRUE(sent->has_value());
  EXPECT_FALSE(**sent);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.try_send(Connected{}));
}

TEST(EventChannel, ReceiverWaitsForSenderAndSeesCloseOnRelease) {
  asio::io_context io;
  auto [tx, rx] = make_channel(io, 4);
  auto count = start(io, [](EventReceiver* receiver) -> asio::awaitable<int> {
    int events = 0;
    while (auto event = co_await receiver->receive()) ++events;
    co_return events;
  }(&rx));
  settle(io);
  EXPECT_FALSE(count->has_value()) << "the receiver must wait for events";

  {
    EventSender producer = std::move(tx);
    EXPECT_TRUE(producer.try_send(DataReceived{bytes_of(1)}));
    settle(io);
    EXPECT_FALSE(count->has_value()) << "the sender is still there";
  }  // released: the receiver takes what is queued, then sees the end
  settle(io);
  ASSERT_TRUE(count->has_value());
  EXPECT_EQ(**count, 1);
}

TEST(EventChannel, BothEndsOutliveTheirIoContext) {
  std::optional<asio::io_context> io(std::in_place);
  auto [tx, rx] = make_channel(*io, 2);
  // A receiver waiting on the context when it goes: its wait is destroyed
  // with the context, and the channel lets go of its wake-ups then.
  auto waiting = start(*io, rx.receive());
  settle(*io);
  ASSERT_FALSE(waiting->has_value());
  io.reset();

  // The queue still works without a context; waking nobody is harmless.
  EXPECT_TRUE(tx.try_send(Connected{}));
  const auto received = rx.try_receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(std::holds_alternative<Connected>(*received));
  tx.close();
  EXPECT_TRUE(rx.is_closed());
  rx.close();
}

}  // namespace
}  // namespace ferrule::ferrobase::transport
