#include "ferrule/src/events/event_bus.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/events/tests/allocation_counter.h"

namespace ferrule::events {
namespace {

using testing::AllocationScope;

/// Records every event it receives, in order, with its own name.
class RecordingHandler final : public ClientEventHandler {
 public:
  RecordingHandler(InterestMask mask, std::vector<std::pair<int, std::size_t>>* journal = nullptr, int name = 0)
      : mask_(mask), journal_(journal), name_(name) {}

  void handle_event(SharedClientEvent event) override {
    const std::lock_guard guard(lock_);
    if (journal_ != nullptr) journal_->emplace_back(name_, event->index());
    received_.push_back(std::move(event));
  }
  [[nodiscard]] InterestMask interest() const override { return mask_; }

  [[nodiscard]] std::vector<SharedClientEvent> received() const {
    const std::lock_guard guard(lock_);
    return received_;
  }

 private:
  InterestMask mask_;
  std::vector<std::pair<int, std::size_t>>* journal_;
  int name_;
  mutable std::mutex lock_;
  std::vector<SharedClientEvent> received_;
};

/// Builds the default event of ordinal `ordinal`.
ClientEvent event_of_ordinal(std::size_t ordinal) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    ClientEvent out;
    ((I == ordinal ? (out.emplace<I>(), true) : false) || ...);
    return out;
  }(std::make_index_sequence<kClientEventKindCount>{});
}

TEST(EventBusTest, BusWithoutSubscribersDropsEveryEventWithoutAllocating) {
  const auto bus = EventBus::create();
  for (std::size_t ordinal = 0; ordinal < kClientEventKindCount; ++ordinal) {
    ClientEvent event = event_of_ordinal(ordinal);
    const AllocationScope allocations;
    bus->dispatch(std::move(event));
    EXPECT_EQ(allocations.count(), 0U) << kind_name(ordinal);
  }
  EXPECT_EQ(bus->interest_union(), InterestMask::none());
}

TEST(EventBusTest, UnwantedKindReachesNoHandlerAndAllocatesNothing) {
  const auto bus = EventBus::create();
  const auto handler = std::make_shared<RecordingHandler>(InterestMask::none().with(kConnectedBit));
  bus->subscribe(handler, handler->interest()).detach();

  {
    const AllocationScope allocations;
    bus->dispatch(StreamReplaced{});
    bus->dispatch(QrCodesExpired{true});
    EXPECT_EQ(allocations.count(), 0U);
  }
  EXPECT_TRUE(handler->received().empty());

  bus->dispatch(Connected{});
  ASSERT_EQ(handler->received().size(), 1U);
  EXPECT_TRUE(std::holds_alternative<Connected>(*handler->received()[0]));
}

TEST(EventBusTest, HandlersRunInSubscriptionOrderAndSkipKindsOutsideTheirMask) {
  const auto bus = EventBus::create();
  std::vector<std::pair<int, std::size_t>> journal;
  const auto first = std::make_shared<RecordingHandler>(InterestMask::all(), &journal, 1);
  const auto picky = std::make_shared<RecordingHandler>(InterestMask::none().with(kStreamReplacedBit), &journal, 2);
  const auto second = std::make_shared<RecordingHandler>(InterestMask::all(), &journal, 3);
  bus->subscribe(first, first->interest()).detach();
  bus->subscribe(picky, picky->interest()).detach();
  bus->subscribe(second, second->interest()).detach();

  bus->dispatch(Connected{});
  bus->dispatch(StreamReplaced{});

  const std::vector<std::pair<int, std::size_t>> expected = {{1, 0}, {3, 0}, {1, 49}, {2, 49}, {3, 49}};
  EXPECT_EQ(journal, expected);
  // One shared allocation serves every handler.
  EXPECT_EQ(first->received()[1].get(), second->received()[1].get());
}

TEST(EventBusTest, KindsAbove63AreTestedInTheHighWord) {
  const auto bus = EventBus::create();
  const auto handler = std::make_shared<RecordingHandler>(InterestMask::none().with(kOfflineResumeInterruptedBit));
  bus->subscribe(handler, handler->interest()).detach();

  EXPECT_EQ(bus->interest_union().low, 0U);
  EXPECT_EQ(bus->interest_union().high, std::uint64_t{1} << 6);
  EXPECT_TRUE(bus->wants(70));
  EXPECT_FALSE(bus->wants(6));
  EXPECT_FALSE(bus->wants(200));

  bus->dispatch(PairingCode{});  // ordinal 6, bit 6
  bus->dispatch(OfflineResumeInterrupted{10, 4});
  const auto received = handler->received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(std::get<OfflineResumeInterrupted>(*received[0]).processed, 4);
}

TEST(EventBusTest, AllOnesMaskReceivesEveryKindInDispatchOrder) {
  const auto bus = EventBus::create();
  std::vector<std::pair<int, std::size_t>> journal;
  const auto handler = std::make_shared<RecordingHandler>(InterestMask::all(), &journal);
  bus->subscribe(handler, handler->interest()).detach();
  for (std::size_t ordinal = 0; ordinal < kClientEventKindCount; ++ordinal) bus->dispatch(event_of_ordinal(ordinal));

  ASSERT_EQ(journal.size(), kClientEventKindCount);
  for (std::size_t ordinal = 0; ordinal < kClientEventKindCount; ++ordinal) EXPECT_EQ(journal[ordinal].second, ordinal);
}

TEST(EventBusTest, SubscriptionIdsStartAtOneAndDetachedHandlesKeepTheHandler) {
  const auto bus = EventBus::create();
  const auto handler = std::make_shared<RecordingHandler>(InterestMask::all());
  {
    EventSubscription first = bus->subscribe(handler, handler->interest());
    EXPECT_EQ(first.id(), 1U);
    EXPECT_TRUE(first.is_active());
    EXPECT_EQ(first.bus(), bus);
    first.detach();
    EXPECT_FALSE(first.is_active());
    EXPECT_EQ(bus->subscribe(handler, InterestMask::none()).id(), 2U);
    EXPECT_EQ(bus->subscribe(handler, InterestMask::none()).id(), 3U);
  }
  EXPECT_EQ(bus->subscriber_count(), 3U);
  bus->dispatch(Connected{});
  EXPECT_EQ(handler->received().size(), 1U);
}

TEST(EventBusTest, SubscribeDuringDispatchLeavesTheWalkedListUnchanged) {
  const auto bus = EventBus::create();
  const auto late = std::make_shared<RecordingHandler>(InterestMask::all());

  class SubscribingHandler final : public ClientEventHandler {
   public:
    SubscribingHandler(std::shared_ptr<EventBus> bus, std::shared_ptr<RecordingHandler> late)
        : bus_(std::move(bus)), late_(std::move(late)) {}
    void handle_event(SharedClientEvent) override {
      ++calls;
      if (calls == 1) bus_->subscribe(late_, late_->interest()).detach();
    }
    [[nodiscard]] InterestMask interest() const override { return InterestMask::all(); }
    int calls = 0;

   private:
    std::shared_ptr<EventBus> bus_;
    std::shared_ptr<RecordingHandler> late_;
  };
  const auto subscriber = std::make_shared<SubscribingHandler>(bus, late);
  bus->subscribe(subscriber, subscriber->interest()).detach();

  bus->dispatch(Connected{});
  EXPECT_EQ(subscriber->calls, 1);
  EXPECT_TRUE(late->received().empty());

  bus->dispatch(StreamReplaced{});
  EXPECT_EQ(subscriber->calls, 2);
  EXPECT_EQ(late->received().size(), 1U);
}

TEST(EventBusTest, ConcurrentDispatchersKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  const auto bus = EventBus::create();

  class OrderCheckingHandler final : public ClientEventHandler {
   public:
    void handle_event(SharedClientEvent event) override {
      const auto& payload = std::get<OfflineResumeInterrupted>(*event);
      const std::lock_guard guard(lock_);
      if (payload.processed != last_[payload.total] + 1) ++out_of_order;
      last_[payload.total] = payload.processed;
      ++count;
    }
    [[nodiscard]] InterestMask interest() const override { return InterestMask::all(); }
    std::mutex lock_;
    std::array<int, kThreads> last_{-1, -1, -1, -1};
    int out_of_order = 0;
    int count = 0;
  };
  const auto handler = std::make_shared<OrderCheckingHandler>();
  bus->subscribe(handler, handler->interest()).detach();

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) bus->dispatch(OfflineResumeInterrupted{t, i});
    });
  }
  // A subscriber arriving while others dispatch.
  const auto late = std::make_shared<RecordingHandler>(InterestMask::none().with(kConnectedBit));
  go.store(true);
  bus->subscribe(late, late->interest()).detach();
  for (auto& thread : threads) thread.join();

  const std::lock_guard guard(handler->lock_);
  EXPECT_EQ(handler->count, kThreads * kPerThread);
  EXPECT_EQ(handler->out_of_order, 0);
  EXPECT_EQ(bus->subscriber_count(), 2U);
}

}  // namespace
}  // namespace ferrule::events
