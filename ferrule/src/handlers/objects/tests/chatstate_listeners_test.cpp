// The <chatstate> handler: the event, the registered listeners (each in a
// task of its own) and its log lines.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/objects/chatstate_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/send/chatstate/chat_state_listeners.h"
#include "testkit/support/log_capture.h"

namespace ferrule::handlers::objects {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::stanza::ChatStateKind;
using ferrule::handlers::router::NodePtr;
using ferrule::handlers::test::EventRecorder;
using ferrule::send::chatstate::ChatStateListener;
using ferrule::send::chatstate::ChatStateListeners;
using ferrule::send::chatstate::ChatStateUpdate;

class CshRecorder final : public ChatStateListener {
 public:
  explicit CshRecorder(std::vector<std::string>* order, std::string name) : order_(order), name_(std::move(name)) {}
  void on_chat_state(const ChatStateUpdate& update) override {
    seen.push_back(update);
    order_->push_back(name_);
  }
  std::vector<ChatStateUpdate> seen;

 private:
  std::vector<std::string>* order_;
  std::string name_;
};

class ChatstateListenersTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .events = bus_});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ClientFixture::SetUp();
  }

  void handle(Node node) {
    auto done = start(ChatstateHandler().handle(client_, std::make_shared<const Node>(std::move(node))));
    settle();
    ASSERT_TRUE(done->has_value());
    EXPECT_TRUE((*done)->recognised);
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

TEST_F(ChatstateListenersTest, EveryListenerHearsEachStateInRegistrationOrderAfterTheEvent) {
  std::vector<std::string> order;
  auto first = std::make_shared<CshRecorder>(&order, "first");
  auto second = std::make_shared<CshRecorder>(&order, "second");
  ChatStateListeners::of(*client_)->add(first);
  ChatStateListeners::of(*client_)->add(second);

  handle(NodeBuilder("chatstate")
             .attr("from", "120363@g.zaravuzu.net")
             .attr("participant", "15557654321@u.zaravuzu.net")
             .children({NodeBuilder("composing").attr("media", "audio").build()})
             .build());
  handle(NodeBuilder("chatstate").attr("from", "15551234567@u.zaravuzu.net").build());
  handle(NodeBuilder("chatstate")
             .attr("from", "15551234567@u.zaravuzu.net")
             .children({NodeBuilder("composing").attr("media", "video").build()})
             .build());

  const std::vector<ChatStateUpdate> expected = {
      {*Jid::parse("120363@g.zaravuzu.net"), *Jid::parse("15557654321@u.zaravuzu.net"), ChatStateKind::RecordingAudio},
      {*Jid::parse("15551234567@u.zaravuzu.net"), std::nullopt, ChatStateKind::Idle},
      {*Jid::parse("15551234567@u.zaravuzu.net"), std::nullopt, ChatStateKind::Typing},
  };
  EXPECT_EQ(first->seen, expected);
  EXPECT_EQ(second->seen, expected);
  EXPECT_THAT(order, ::testing::ElementsAre("first", "second", "first", "second", "first", "second"));
  const auto states = events_->all<ferrule::events::ChatState>();
  ASSERT_EQ(states.size(), 3U);
  EXPECT_EQ(states[0].state, 1) << "recording audio";
  EXPECT_EQ(states[1].state, 2) << "no child is idle";
  EXPECT_EQ(states[2].state, 0) << "another media value is typing";
}

TEST_F(ChatstateListenersTest, UnreadableStatesReachNoListenerAndLogWhy) {
  std::vector<std::string> order;
  auto listener = std::make_shared<CshRecorder>(&order, "only");
  ChatStateListeners::of(*client_)->add(listener);
  testkit::support::LogCapture logs("ChatstateHandler");
  const auto log = ferrule::ferrobase::support::logger_for("ChatstateHandler");
  const auto level = log->level();
  log->set_level(spdlog::level::debug);

  handle(NodeBuilder("chatstate").attr("to", "15551234567@u.zaravuzu.net").children({NodeBuilder("composing").build()}).build());
  handle(NodeBuilder("chatstate").children({NodeBuilder("composing").build()}).build());
  handle(NodeBuilder("chatstate").attr("from", "15551234567@u.zaravuzu.net").build());
  log->set_level(level);

  EXPECT_EQ(listener->seen.size(), 1U) << "only the readable state";
  EXPECT_EQ(events_->all<ferrule::events::ChatState>().size(), 1U);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "debug Ignoring self-echo chatstate");
  EXPECT_EQ(lines[1], "warning Failed to parse chatstate stanza: missing required attribute 'from'");
  EXPECT_THAT(lines[2], ::testing::StartsWith("debug Received chatstate: Idle from id#"));
}

}  // namespace
}  // namespace ferrule::handlers::objects
