// Tests of the bot's ordered and plain event handlers on the client's bus.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/bot/bot_handlers.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::bot {
namespace {

using ferrule::events::InterestMask;

/// Records "<name>:<kind bit>" for every event it gets.
class BhRecorder final : public ferrule::events::ClientEventHandler {
 public:
  BhRecorder(std::vector<std::string>* log, std::string name, InterestMask mask)
      : log_(log), name_(std::move(name)), mask_(mask) {}
  void handle_event(ferrule::events::SharedClientEvent event) override {
    log_->push_back(name_ + ":" + std::to_string(ferrule::events::kind_index(*event)));
  }
  [[nodiscard]] InterestMask interest() const override { return mask_; }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  InterestMask mask_;
};

class BotHandlersTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    client_ = ferrule::client::Client::create({.runtime = runtime_, .events = bus_});
    ClientFixture::SetUp();
  }
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::vector<std::string> log_;
};

TEST_F(BotHandlersTest, WithoutOrderedHandlersNoForwarderIsSubscribed) {
  subscribe_bot_handlers(client_, {});
  EXPECT_EQ(bus_->subscriber_count(), 0U);
  subscribe_bot_handlers(client_, {.plain = {std::make_shared<BhRecorder>(&log_, "p", InterestMask::none().with(11))}});
  EXPECT_EQ(bus_->subscriber_count(), 1U);
  EXPECT_EQ(bus_->interest_union(), InterestMask::none().with(11));
}

TEST_F(BotHandlersTest, OrderedHandlersShareOneSubscriptionWithTheUnionOfTheirMasks) {
  const auto a = std::make_shared<BhRecorder>(&log_, "a", InterestMask::none().with(3));
  const auto b = std::make_shared<BhRecorder>(&log_, "b", InterestMask::none().with(70).with(3));
  subscribe_bot_handlers(client_, {.ordered = {a, b}});
  EXPECT_EQ(bus_->subscriber_count(), 1U);
  EXPECT_EQ(bus_->interest_union(), InterestMask::none().with(3).with(70));
  bus_->dispatch(ferrule::events::ClientEvent(ferrule::events::PairError{}));  // kind bit 3
  bus_->dispatch(ferrule::events::ClientEvent(ferrule::events::OfflineResumeInterrupted{}));  // kind bit 70
  EXPECT_EQ(log_, (std::vector<std::string>{"a:3", "b:3", "b:70"}));
}

TEST_F(BotHandlersTest, WithACapacityOrderedHandlersRunOnTheDeliveryTaskInOrder) {
  const auto a = std::make_shared<BhRecorder>(&log_, "a", InterestMask::none().with(3));
  const auto b = std::make_shared<BhRecorder>(&log_, "b", InterestMask::none().with(3));
  subscribe_bot_handlers(client_, {.ordered = {a, b}, .ordered_capacity = 0});
  EXPECT_EQ(bus_->subscriber_count(), 1U);
  bus_->dispatch(ferrule::events::ClientEvent(ferrule::events::PairError{}));
  bus_->dispatch(ferrule::events::ClientEvent(ferrule::events::PairError{}));
  bus_->dispatch(ferrule::events::ClientEvent(ferrule::events::PairError{}));
  settle();
  EXPECT_EQ(log_, (std::vector<std::string>{"a:3", "b:3", "a:3", "b:3", "a:3", "b:3"}))
      << "a one-slot channel holds the senders back and drops nothing";
}

}  // namespace
}  // namespace ferrule::bot
