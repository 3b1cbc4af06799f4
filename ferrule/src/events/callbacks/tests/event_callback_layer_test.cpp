// Tests of concurrent and ordered event delivery to callbacks, and of the
// ordered channel's waiting senders.
#include "ferrule/src/events/callbacks/event_callback_layer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/debug_log_capture.h"

namespace ferrule::events::callbacks {
namespace {

using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::Task;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// A short name of an event for the call journal.
std::string ecl_label(const ClientEvent& event) {
  if (const auto* code = std::get_if<PairingCode>(&event)) return "code" + code->code;
  if (std::holds_alternative<LoggedOut>(event)) return "logged-out";
  if (const auto* success = std::get_if<PairSuccess>(&event)) return "pair-success:" + success->business_name;
  if (std::holds_alternative<OfflineResumeInterrupted>(event)) return "resume-interrupted";
  return std::string(kind_name(event));
}

SharedClientEvent ecl_code(int n) { return std::make_shared<const ClientEvent>(PairingCode{std::to_string(n), 0}); }

class EventCallbackLayerTest : public ::testing::Test {
 protected:
  EventCallbackLayerTest()
      : runtime_(std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                             pool_.get_executor())),
        client_(ferrule::client::Client::create({.runtime = runtime_})) {}
  ~EventCallbackLayerTest() override { pool_.join(); }

  void settle() {
    io_.restart();
    io_.poll();
  }

  /// A callback that notes "<name>(<event>)" when it starts and
  /// "<name>/(<event>)" when it ends, yielding once in between (so an
  /// overlap of two calls would show), and waits for `gate_` when set.
  CallbackEntry journaling(std::string name, InterestMask mask, bool gated = false) {
    auto callback = [this, name, gated](SharedClientEvent event,
                                        std::shared_ptr<ferrule::client::Client> client) -> Task<void> {
      EXPECT_EQ(client, client_);
      const std::string label = ecl_label(*event);
      journal_.push_back(name + "(" + label + ")");
      if (gated) {
        const auto outcome = co_await gate_->wait();
        static_cast<void>(outcome);
      }
      co_await asio::post(io_.get_executor(), asio::use_awaitable);
      journal_.push_back(name + "/(" + label + ")");
    };
    return CallbackEntry{callback, mask};
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_;
  std::shared_ptr<ferrule::client::Client> client_;
  std::shared_ptr<Event> gate_ = std::make_shared<Event>(io_.get_executor());
  std::vector<std::string> journal_;
};

TEST_F(EventCallbackLayerTest, OrderedDeliveryFinishesEachCallbackBeforeTheNextStarts) {
  const auto mask = InterestMask::none().with(kPairingCodeBit);
  auto layer = EventCallbackLayer::create(runtime_, client_, {journaling("A", mask), journaling("B", mask)},
                                          DeliveryMode::Ordered);
  EXPECT_EQ(layer->interest(), mask);
  layer->handle_event(ecl_code(1));
  layer->handle_event(ecl_code(2));
  settle();
  EXPECT_THAT(journal_, ElementsAre("A(code1)", "A/(code1)", "B(code1)", "B/(code1)", "A(code2)", "A/(code2)",
                                    "B(code2)", "B/(code2)"));
}

TEST_F(EventCallbackLayerTest, EachModeDeliversByTheSecondMaskWordAndSkipsOtherKinds) {
  for (const auto mode : {DeliveryMode::Ordered, DeliveryMode::Concurrent}) {
    journal_.clear();
    // Kind 70 lives in the second word (bit 6 of it); kind 6 is the first
    // word's bit 6 and must not reach this callback.
    auto layer = EventCallbackLayer::create(
        runtime_, client_, {journaling("K70", InterestMask::none().with(kOfflineResumeInterruptedBit))}, mode);
    EXPECT_EQ(layer->interest().high, std::uint64_t{1} << 6);
    layer->handle_event(ecl_code(6));
    layer->handle_event(std::make_shared<const ClientEvent>(OfflineResumeInterrupted{3, 1}));
    settle();
    EXPECT_THAT(journal_, ElementsAre("K70(resume-interrupted)", "K70/(resume-interrupted)"))
        << (mode == DeliveryMode::Ordered ? "ordered" : "concurrent");
  }
}

TEST_F(EventCallbackLayerTest, ConcurrentDeliveryStartsEveryInterestedCallbackAtOnce) {
  const auto mask = InterestMask::none().with(kPairingCodeBit);
  auto layer = EventCallbackLayer::create(runtime_, client_, {journaling("A", mask, true), journaling("B", mask, true)},
                                          DeliveryMode::Concurrent);
  layer->handle_event(ecl_code(1));
  settle();
  // Both run although neither has finished: no order is kept between them.
  EXPECT_THAT(journal_, ElementsAre("A(code1)", "B(code1)"));
  gate_->fire();
  settle();
  EXPECT_EQ(journal_.size(), 4U);
}

TEST_F(EventCallbackLayerTest, AFailingCallbackCostsOnlyItsOwnDelivery) {
  for (const auto mode : {DeliveryMode::Ordered, DeliveryMode::Concurrent}) {
    journal_.clear();
    ferrule::client::test::DebugLogCapture log("ferrule::bot");
    const auto mask = InterestMask::none().with(kPairingCodeBit);
    auto thrower = [this](SharedClientEvent event, std::shared_ptr<ferrule::client::Client>) -> Task<void> {
      journal_.push_back("T(" + ecl_label(*event) + ")");
      if (ecl_label(*event) == "code1") throw std::runtime_error("callback failed");
      co_return;
    };
    auto layer = EventCallbackLayer::create(runtime_, client_, {CallbackEntry{thrower, mask}, journaling("B", mask)},
                                            mode);
    layer->handle_event(ecl_code(1));
    layer->handle_event(ecl_code(2));
    settle();
    EXPECT_THAT(journal_, Contains("T(code2)"));
    EXPECT_THAT(journal_, Contains("B/(code1)"));
    EXPECT_THAT(journal_, Contains("B/(code2)"));
    if (mode == DeliveryMode::Ordered) {
      EXPECT_THAT(journal_, ElementsAre("T(code1)", "B(code1)", "B/(code1)", "T(code2)", "B(code2)", "B/(code2)"));
      EXPECT_THAT(log.lines(), Contains("warning ordered event delivery callback panicked; continuing"));
    } else {
      EXPECT_THAT(log.lines(), Contains("warning concurrent event delivery callback panicked; continuing"));
    }
  }
}

TEST_F(EventCallbackLayerTest, AGoneClientGetsNothingAndEndsTheDelivery) {
  const auto mask = InterestMask::none().with(kPairingCodeBit);
  auto ordered = EventCallbackLayer::create(runtime_, client_, {journaling("O", mask)}, DeliveryMode::Ordered);
  auto concurrent = EventCallbackLayer::create(runtime_, client_, {journaling("C", mask)}, DeliveryMode::Concurrent);
  ordered->handle_event(ecl_code(1));
  client_.reset();
  concurrent->handle_event(ecl_code(2));
  settle();
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(ordered->delivery_ended());
  EXPECT_EQ(ordered->pending(), 0U);
}

TEST_F(EventCallbackLayerTest, AClosedChannelDeliversWhatItHadAndDropsLaterEventsWithADebugLine) {
  ferrule::client::test::DebugLogCapture log("ferrule::bot");
  const auto mask = InterestMask::none().with(kPairingCodeBit);
  auto layer = EventCallbackLayer::create(runtime_, client_, {journaling("A", mask)}, DeliveryMode::Ordered);
  layer->handle_event(ecl_code(1));
  layer->close();
  layer->handle_event(ecl_code(2));
  layer->handle_event(ecl_code(3));
  settle();
  EXPECT_THAT(journal_, ElementsAre("A(code1)", "A/(code1)"));
  EXPECT_TRUE(layer->delivery_ended());
  int drops = 0;
  for (const auto& line : log.lines()) {
    if (line == "debug ordered event delivery channel closed; dropping event") ++drops;
  }
  EXPECT_EQ(drops, 2);
}

TEST_F(EventCallbackLayerTest, ASlowConsumerLosesNothingWhenTheChannelIsFull) {
  ferrule::client::test::DebugLogCapture log("ferrule::bot");
  auto layer = EventCallbackLayer::create(runtime_, client_, {journaling("S", InterestMask::all(), true)},
                                          DeliveryMode::Ordered, 2);
  // The consumer is stuck on the first event while the bus hands in 40
  // more, among them the ones that must never vanish.
  std::vector<std::string> expected;
  for (int n = 0; n < 40; ++n) {
    SharedClientEvent event = ecl_code(n);
    if (n == 17) event = std::make_shared<const ClientEvent>(LoggedOut{});
    if (n == 29) event = std::make_shared<const ClientEvent>(PairSuccess{{}, {}, "shop", "web"});
    expected.push_back(ecl_label(*event));
    layer->handle_event(event);
    settle();
  }
  EXPECT_GT(layer->waited(), 30U);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("warning ordered event delivery is behind")));
  gate_->fire();
  settle();
  std::vector<std::string> finished;
  for (const auto& entry : journal_) {
    if (entry.starts_with("S/(")) finished.push_back(entry.substr(3, entry.size() - 4));
  }
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(layer->pending(), 0U);
}

TEST_F(EventCallbackLayerTest, AWaitingSenderIsQueuedInTurnOnceThereIsRoom) {
  auto layer = EventCallbackLayer::create(runtime_, client_, {journaling("S", InterestMask::all(), true)},
                                          DeliveryMode::Ordered, 1);
  layer->handle_event(ecl_code(0));  // taken by the stuck consumer
  settle();
  layer->handle_event(ecl_code(1));  // fills the one slot
  std::optional<bool> sent;
  auto sender = [&layer, &sent]() -> Task<void> { sent = co_await layer->send(ecl_code(2)); };
  asio::co_spawn(io_, sender(), ferrule::ferrobase::support::log_stray_exception{"test sender"});
  settle();
  layer->handle_event(ecl_code(3));  // behind the waiting sender
  settle();
  EXPECT_FALSE(sent.has_value()) << "the sender waits while the channel is full";
  EXPECT_EQ(layer->pending(), 3U);
  gate_->fire();
  settle();
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(*sent);
  EXPECT_THAT(journal_, ElementsAre("S(code0)", "S/(code0)", "S(code1)", "S/(code1)", "S(code2)", "S/(code2)",
                                    "S(code3)", "S/(code3)"));
}

TEST_F(EventCallbackLayerTest, CloseReleasesAWaitingSenderAndStillDeliversWhatWasHandedIn) {
  ferrule::client::test::DebugLogCapture log("ferrule::bot");
  auto layer = EventCallbackLayer::create(runtime_, client_, {journaling("S", InterestMask::all(), true)},
                                          DeliveryMode::Ordered, 1);
  layer->handle_event(ecl_code(0));
  settle();
  layer->handle_event(ecl_code(1));
  std::optional<bool> sent;
  auto sender = [&layer, &sent]() -> Task<void> { sent = co_await layer->send(ecl_code(2)); };
  asio::co_spawn(io_, sender(), ferrule::ferrobase::support::log_stray_exception{"test sender"});
  settle();
  layer->handle_event(ecl_code(3));  // parked by the bus's entry: accepted
  settle();
  ASSERT_FALSE(sent.has_value());
  layer->close();
  settle();
  ASSERT_TRUE(sent.has_value()) << "shutdown must not leave the sender waiting";
  EXPECT_FALSE(*sent);
  EXPECT_THAT(log.lines(), Contains("debug ordered event delivery channel closed; dropping event"));
  gate_->fire();
  settle();
  EXPECT_THAT(journal_, ElementsAre("S(code0)", "S/(code0)", "S(code1)", "S/(code1)", "S(code3)", "S/(code3)"));
  EXPECT_TRUE(layer->delivery_ended());
}

}  // namespace
}  // namespace ferrule::events::callbacks
