// The stanza handler objects: their tags, and that handle() only makes an
// operation (no work before it runs), a fresh one per call.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/login/failure_stanza_handler.h"
#include "ferrule/src/handlers/objects/ack_handler.h"
#include "ferrule/src/handlers/objects/chatstate_handler.h"
#include "ferrule/src/handlers/stream_error/stream_error_stanza_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"

namespace ferrule::handlers::objects {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::handlers::router::HandlerOutcome;
using ferrule::handlers::router::NodePtr;
using ferrule::handlers::test::EventRecorder;

class HandlerObjectsTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .events = bus_});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ClientFixture::SetUp();
  }

  static NodePtr typing(const std::string& from, const char* participant = nullptr) {
    auto builder = NodeBuilder("chatstate").attr("from", from);
    if (participant != nullptr) builder = std::move(builder).attr("participant", participant);
    return std::make_shared<const Node>(
        std::move(builder).children({NodeBuilder("composing").build()}).build());
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

TEST(HandlerObjectTagsTest, EachObjectNamesItsTag) {
  EXPECT_EQ(AckHandler().tag(), "ack");
  EXPECT_EQ(ChatstateHandler().tag(), "chatstate");
  EXPECT_EQ(ferrule::handlers::login::FailureHandler().tag(), "failure");
  const auto stream_error = ferrule::handlers::stream_error::StreamErrorHandler().tag();
  EXPECT_EQ(stream_error, "stream:error");
  EXPECT_EQ(stream_error.size(), 12u) << "the colon is part of the tag";
}

TEST_F(HandlerObjectsTest, HandleMakesAnOperationThatWorksOnlyWhenRun) {
  ChatstateHandler handler;
  auto first = handler.handle(client_, typing("15551234567@u.zaravuzu.net"));
  auto second = handler.handle(client_, typing("120363@g.zaravuzu.net", "15557654321@u.zaravuzu.net"));
  settle();
  EXPECT_TRUE(events_->all<ferrule::events::ChatState>().empty()) << "handle itself does no work";

  auto second_done = start(std::move(second));
  settle();
  auto first_done = start(std::move(first));
  settle();
  ASSERT_TRUE(first_done->has_value());
  ASSERT_TRUE(second_done->has_value());
  EXPECT_TRUE((*first_done)->recognised);
  const auto states = events_->all<ferrule::events::ChatState>();
  ASSERT_EQ(states.size(), 2u) << "two independent operations";
  EXPECT_EQ(states[0].chat.to_string(), "120363@g.zaravuzu.net");
  EXPECT_EQ(states[0].sender.to_string(), "15557654321@u.zaravuzu.net");
  EXPECT_EQ(states[0].state, 0);
  EXPECT_EQ(states[1].chat.to_string(), "15551234567@u.zaravuzu.net");
  EXPECT_EQ(states[1].sender.to_string(), "15551234567@u.zaravuzu.net");
}

TEST_F(HandlerObjectsTest, OwnEchoOfAChatStatePublishesNothing) {
  auto echo = std::make_shared<const Node>(NodeBuilder("chatstate")
                                               .attr("to", "15551234567@u.zaravuzu.net")
                                               .children({NodeBuilder("paused").build()})
                                               .build());
  auto done = start(ChatstateHandler().handle(client_, echo));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(events_->all<ferrule::events::ChatState>().empty());
}

TEST_F(HandlerObjectsTest, AckGoesToTheWaiterOfItsStanza) {
  int checked = 0;
  client_->register_send_waiter("msg-1", [&checked](NodePtr) { ++checked; });
  ASSERT_EQ(registered(), 1u);
  auto ack = std::make_shared<const Node>(
      NodeBuilder("ack").attr("id", "msg-1").attr("class", "message").attr("from", "15551234567@u.zaravuzu.net").build());
  AckHandler handler;
  auto operation = handler.handle(client_, ack);
  settle();
  EXPECT_EQ(registered(), 1u) << "nothing is delivered before the operation runs";
  auto done = start(std::move(operation));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE((*done)->recognised);
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(checked, 1);
}

TEST_F(HandlerObjectsTest, AnAckNobodyWaitsForIsStillHandled) {
  auto ack = std::make_shared<const Node>(
      NodeBuilder("ack").attr("id", "nobody-waits").attr("class", "receipt").attr("from", "15551234567@u.zaravuzu.net").build());
  auto done = start(AckHandler().handle(client_, ack));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE((*done)->recognised);
  EXPECT_EQ(registered(), 0u);
}

}  // namespace
}  // namespace ferrule::handlers::objects
