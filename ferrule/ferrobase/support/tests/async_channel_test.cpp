#include "ferrule/ferrobase/support/async_channel.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrule::ferrobase::support {
namespace {

namespace asio = boost::asio;

TEST(AsyncChannel, HandsItemsOutInOrderAndRefusesPastItsBound) {
  asio::io_context io;
  AsyncChannel<std::unique_ptr<int>> channel(io.get_executor(), 2);
  ASSERT_TRUE(channel.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(channel.try_send(std::make_unique<int>(2)));
  auto refused = channel.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ChannelSendError::Full);
  // The refused item comes back whole.
  ASSERT_NE(refused.error().item, nullptr);
  EXPECT_EQ(*refused.error().item, 3);
  EXPECT_EQ(*channel.try_receive().value(), 1);
  ASSERT_TRUE(channel.try_send(std::make_unique<int>(4)));
  EXPECT_EQ(*channel.try_receive().value(), 2);
  EXPECT_EQ(*channel.try_receive().value(), 4);
  EXPECT_FALSE(channel.try_receive().has_value());
}

TEST(AsyncChannel, CloseRefusesSendsButKeepsQueuedItems) {
  asio::io_context io;
  AsyncChannel<std::string> channel(io.get_executor(), 4);
  ASSERT_TRUE(channel.try_send("queued"));
  channel.close();
  auto refused = channel.try_send("late");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ChannelSendError::Closed);
  EXPECT_EQ(refused.error().item, "late");
  EXPECT_EQ(channel.try_receive(), std::optional<std::string>("queued"));
  EXPECT_TRUE(channel.is_closed());
  EXPECT_EQ(channel_send_error_text(ChannelSendError::Full), "channel is full");
}

TEST(AsyncChannel, WaitReadyWakesOnSendAndOnCloseAndNeverMissesAnEarlierSend) {
  asio::io_context io;
  AsyncChannel<int> channel(io.get_executor(), 4);
  std::vector<WaitOutcome> outcomes;
  // A context that ran out of work stops; each step starts it again.
  auto poll = [&io] {
    io.restart();
    io.poll();
  };
  auto wait = [&]() -> Task<void> { outcomes.push_back(co_await channel.wait_ready()); };
  asio::co_spawn(io, wait(), [](std::exception_ptr) {});
  poll();
  EXPECT_TRUE(outcomes.empty());
  ASSERT_TRUE(channel.try_send(7));
  poll();
  ASSERT_EQ(outcomes.size(), 1u);
  // The item is still there: waiting takes nothing.
  EXPECT_EQ(channel.try_receive(), std::optional<int>(7));

  // A send before the wait starts is seen at once.
  ASSERT_TRUE(channel.try_send(8));
  asio::co_spawn(io, wait(), [](std::exception_ptr) {});
  poll();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(channel.try_receive(), std::optional<int>(8));

  asio::co_spawn(io, wait(), [](std::exception_ptr) {});
  poll();
  EXPECT_EQ(outcomes.size(), 2u);
  channel.close();
  poll();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes.back(), WaitOutcome::Reached);
}

TEST(AsyncChannel, CancelledWaitEndsWithoutTakingAnItem) {
  asio::io_context io;
  AsyncChannel<int> channel(io.get_executor(), 4);
  asio::cancellation_signal cancel;
  std::optional<WaitOutcome> outcome;
  auto wait = [&]() -> Task<void> { outcome = co_await channel.wait_ready(); };
  asio::co_spawn(io, wait(), asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
  io.poll();
  EXPECT_FALSE(outcome.has_value());
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, WaitOutcome::Cancelled);
  ASSERT_TRUE(channel.try_send(1));
  EXPECT_EQ(channel.try_receive(), std::optional<int>(1));
}

}  // namespace
}  // namespace ferrule::ferrobase::support
