#include "ferrule/src/events/bounded_forwarder.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/events/event_bus.h"
#include "testkit/support/log_capture.h"

namespace ferrule::events {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(BoundedEventForwarderTest, FullInboxRefusesWithALoggedErrorNamingTheKindAndCountsIt) {
  testkit::support::LogCapture log("ferrule::events");
  int wake_ups = 0;
  const auto inbox = BoundedEventForwarder::create(2, InterestMask::all(), [&] { ++wake_ups; });
  const auto bus = EventBus::create();
  bus->subscribe(inbox, inbox->interest()).detach();

  bus->dispatch(Connected{});
  bus->dispatch(OfflineSyncPreview{.total = 3});
  bus->dispatch(OfflineSyncCompleted{7});

  EXPECT_EQ(inbox->size(), 2U);
  EXPECT_EQ(wake_ups, 2);
  EXPECT_EQ(inbox->refused(), 1U);
  EXPECT_EQ(inbox->refused(kOrdinalOf<OfflineSyncCompleted>), 1U);
  EXPECT_EQ(inbox->refused(kOrdinalOf<Connected>), 0U);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("error Event inbox full (2 queued); refusing OfflineSyncCompleted event")));

  // The queued events come out oldest first, and room is usable again.
  auto first = inbox->try_pop();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<Connected>(**first));
  bus->dispatch(StreamReplaced{});
  auto second = inbox->try_pop();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<OfflineSyncPreview>(**second).total, 3U);
  auto third = inbox->try_pop();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(std::holds_alternative<StreamReplaced>(**third));
  EXPECT_FALSE(inbox->try_pop().has_value());
  EXPECT_EQ(inbox->refused(), 1U);
}

TEST(BoundedEventForwarderTest, MaskAndCapacityAreKept) {
  const auto inbox = BoundedEventForwarder::create(0, InterestMask::none().with(kConnectedBit));
  EXPECT_EQ(inbox->capacity(), 1U);
  EXPECT_EQ(inbox->interest(), InterestMask::none().with(kConnectedBit));
  const auto defaults = BoundedEventForwarder::create(BoundedEventForwarder::kDefaultCapacity);
  EXPECT_EQ(defaults->interest(), InterestMask::all());
}

TEST(BoundedEventForwarderTest, ConcurrentDispatchersNeverOverfillAndLoseNothingUncounted) {
  constexpr std::size_t kCapacity = 100;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  const auto inbox = BoundedEventForwarder::create(kCapacity);
  const auto bus = EventBus::create();
  bus->subscribe(inbox, inbox->interest()).detach();

  std::atomic<std::size_t> popped{0};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done.load()) {
      if (inbox->try_pop().has_value()) popped.fetch_add(1);
      EXPECT_LE(inbox->size(), kCapacity);
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) bus->dispatch(OfflineSyncCompleted{static_cast<std::uint32_t>(i)});
    });
  }
  for (auto& producer : producers) producer.join();
  done.store(true);
  consumer.join();
  while (inbox->try_pop().has_value()) popped.fetch_add(1);

  EXPECT_EQ(popped.load() + inbox->refused(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace ferrule::events
