// End-to-end: chat states both ways over a real connection to the local
// test service: what this account sends reaches the service as
// <chatstate to=...>, and what the service delivers becomes the ChatState
// event and reaches the registered listeners.
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/objects/chatstate_handler.h"
#include "ferrule/src/send/chatstate/chat_state_listeners.h"
#include "ferrule/src/send/chatstate/chat_state_sender.h"

namespace ferrule::handlers::objects::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::stanza::ChatStateKind;
using ferrule::send::chatstate::ChatStateListener;
using ferrule::send::chatstate::ChatStateListeners;
using ferrule::send::chatstate::ChatStateUpdate;
using testkit::localservice::Match;
using testkit::localservice::Script;

constexpr const char* kCsPeer = "15550007777@u.zaravuzu.net";

class CsE2eEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const auto* state = std::get_if<ferrule::events::ChatState>(event.get());
    if (state == nullptr) return;
    const std::lock_guard lock(mutex_);
    states_.push_back(*state);
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::none().with(ferrule::events::kChatStateBit);
  }
  [[nodiscard]] std::vector<ferrule::events::ChatState> states() const {
    const std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ferrule::events::ChatState> states_;
};

class CsE2eListener final : public ChatStateListener {
 public:
  void on_chat_state(const ChatStateUpdate& update) override {
    const std::lock_guard lock(mutex_);
    seen_.push_back(update);
  }
  [[nodiscard]] std::vector<ChatStateUpdate> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ChatStateUpdate> seen_;
};

class E2eChatStatesTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-chat-states"});
    service_->rules().when(Match::tag("chatstate"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    bus_->subscribe(events_, events_->interest()).detach();
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        device_with_pn("15550004321:9@u.zaravuzu.net"), shared_clock());
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_, .events = bus_, .persistence = persistence_, .clock = mutable_clock()});
    ASSERT_TRUE(client_->stanza_router().add(std::make_shared<ChatstateHandler>()));
    ChatStateListeners::of(*client_)->add(listener_);
    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
  }

  void route(std::shared_ptr<const Node> node) override {
    client_->runtime()->spawn(client_->process_node(Node(*node)), "chat states e2e stanza");
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<CsE2eEvents> events_ = std::make_shared<CsE2eEvents>();
  std::shared_ptr<CsE2eListener> listener_ = std::make_shared<CsE2eListener>();
};

TEST_F(E2eChatStatesTest, SentStatesReachTheServiceInOrder) {
  const auto chat = *Jid::parse(kCsPeer);
  for (const auto state : {ChatStateKind::Typing, ChatStateKind::RecordingAudio, ChatStateKind::Idle}) {
    const auto sent = run(ferrule::send::chatstate::send_chat_state(client_, chat, state));
    ASSERT_TRUE(sent) << sent.error().debug_string();
  }
  ASSERT_TRUE(spin_until([&] { return service_->journal().received(Match::tag("chatstate")).size() >= 3; }));
  const auto received = service_->journal().received(Match::tag("chatstate"));
  ASSERT_EQ(received.size(), 3U);
  const char* children[] = {"composing", "composing", "paused"};
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].attr_str("to")->str(), kCsPeer);
    ASSERT_NE(received[i].children(), nullptr);
    EXPECT_EQ(received[i].children()->front().tag.view(), children[i]);
  }
  EXPECT_EQ(received[1].children()->front().attr_str("media")->str(), "audio");
}

TEST_F(E2eChatStatesTest, DeliveredStatesBecomeEventsAndReachListeners) {
  ASSERT_TRUE(service_->push(
      Script()
          .send(NodeBuilder("chatstate")
                    .attr("from", "120363000000000001@g.zaravuzu.net")
                    .attr("participant", kCsPeer)
                    .children({NodeBuilder("composing").build()})
                    .build())
          .send(NodeBuilder("chatstate").attr("to", "15550004321@u.zaravuzu.net").children({NodeBuilder("paused").build()}).build())
          .send(NodeBuilder("chatstate").attr("from", kCsPeer).children({NodeBuilder("paused").build()}).build())));
  ASSERT_TRUE(spin_until([&] { return listener_->seen().size() >= 2 && events_->states().size() >= 2; }));
  settle();
  const auto seen = listener_->seen();
  ASSERT_EQ(seen.size(), 2U) << "the own echo reaches nobody";
  const auto states = events_->states();
  ASSERT_EQ(states.size(), 2U);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(seen[i].state), states[i].state);
    EXPECT_EQ(seen[i].chat, states[i].chat);
  }
  const auto group = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.participant.has_value(); });
  ASSERT_NE(group, seen.end());
  EXPECT_EQ(group->chat, *Jid::parse("120363000000000001@g.zaravuzu.net"));
  EXPECT_EQ(group->participant, *Jid::parse(kCsPeer));
  EXPECT_EQ(group->state, ChatStateKind::Typing);
}

}  // namespace
}  // namespace ferrule::handlers::objects::e2e
