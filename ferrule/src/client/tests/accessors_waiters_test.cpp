// Tests of the client's own-identity accessors, the waiters for received
// stanzas and the observers of stanzas on their way out.
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/src/client/accessors/chatstate_node.h"
#include "ferrule/src/client/accessors/presence_subscribe.h"
#include "ferrule/src/client/accessors/sent_frame_observer.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "testkit/support/log_capture.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::test {
namespace {

using accessors::NodeFilter;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

NodePtr aw_notification(const std::string& type, const std::string& id) {
  return std::make_shared<const Node>(NodeBuilder("notification").attr("type", type).attr("id", id).build());
}

std::string aw_id(const std::optional<NodePtr>& node) {
  if (!node || !*node) return "<none>";
  return id_of(**node);
}

class AccessorsWaitersTest : public ClientFixture {};

TEST_F(AccessorsWaitersTest, AFilterFiresOnTheFirstMatchOnlyAndEveryEarlierWaiterGetsIt) {
  const auto filter = NodeFilter::tag_only("notification").with("type", "mediaretry");
  auto first = client_->wait_for_node(filter);
  auto second = client_->wait_for_node(filter);
  auto other = client_->wait_for_node(NodeFilter::tag_only("receipt"));
  EXPECT_EQ(client_->dispatch_node_waiters(aw_notification("encrypt", "n0")), 0U);
  EXPECT_FALSE(first.is_done());
  EXPECT_EQ(client_->dispatch_node_waiters(aw_notification("mediaretry", "n1")), 2U);
  EXPECT_EQ(aw_id(first.take()), "n1");
  EXPECT_EQ(aw_id(second.take()), "n1");
  // Both are gone from the list: a second matching node reaches neither.
  EXPECT_EQ(client_->dispatch_node_waiters(aw_notification("mediaretry", "n2")), 0U);
  EXPECT_FALSE(first.take().has_value());
  EXPECT_FALSE(other.is_done());
}

TEST_F(AccessorsWaitersTest, AWaiterWhoseReceiverWasDroppedIsPruned) {
  {
    auto dropped = client_->wait_for_node(NodeFilter::tag_only("notification"));
  }
  auto kept = client_->wait_for_node(NodeFilter::tag_only("receipt"));
  EXPECT_EQ(client_->dispatch_node_waiters(aw_notification("x", "n1")), 0U);
  // Only the live waiter is left (the count lets the hot path skip the lock).
  const auto receipt = std::make_shared<const Node>(NodeBuilder("receipt").attr("id", "r1").build());
  EXPECT_EQ(client_->dispatch_node_waiters(receipt), 1U);
  EXPECT_EQ(aw_id(kept.take()), "r1");
  EXPECT_EQ(client_->dispatch_node_waiters(receipt), 0U);
}

TEST_F(AccessorsWaitersTest, AMissingAttributeOrADifferentTextDoesNotMatch) {
  const auto filter = NodeFilter::tag_only("iq").with("type", "result").with("id", "a-1");
  EXPECT_TRUE(filter.matches(NodeBuilder("iq").attr("id", "a-1").attr("type", "result").build()));
  EXPECT_FALSE(filter.matches(NodeBuilder("iq").attr("type", "result").build()));
  EXPECT_FALSE(filter.matches(NodeBuilder("iq").attr("id", "a-1").attr("type", "error").build()));
  EXPECT_FALSE(filter.matches(NodeBuilder("IQ").attr("id", "a-1").attr("type", "result").build()));
  const auto jid_filter = NodeFilter::tag_only("message").with("from", "123@u.zaravuzu.net");
  EXPECT_TRUE(jid_filter.matches(NodeBuilder("message").attr_jid("from", Jid::with_user_server("123", JidServer::Pn)).build()));
}

TEST_F(AccessorsWaitersTest, SentStanzasReachTheirObserversAndDropEndsTheRest) {
  auto acks = client_->observe_outgoing(NodeFilter::tag_only("ack"));
  auto never = client_->observe_outgoing(NodeFilter::tag_only("receipt"));
  auto sent = start(client_->send_stanza(NodeBuilder("ack").attr("id", "k1").attr("class", "message").build()));
  settle();
  ASSERT_TRUE(sent->has_value());
  EXPECT_TRUE(sent->value().has_value());
  EXPECT_EQ(aw_id(acks.take()), "k1");
  ASSERT_EQ(sink_->written.size(), 1U);
  EXPECT_FALSE(never.is_done());
  client_->drop_pending_waiters();
  EXPECT_TRUE(never.is_done());
  EXPECT_FALSE(never.take().has_value());
}

TEST_F(AccessorsWaitersTest, ASocketIsReportedMissingAsNotConnected) {
  const auto socket = client_->socket_or_not_connected();
  ASSERT_FALSE(socket.has_value()) << "an attached test writer is no Noise socket";
  EXPECT_EQ(socket.error().kind(), ClientError::Kind::NotConnected);
}

TEST(AccessorsOwnJidTest, TheOwnJidTowardAPeerPrefersTheMatchingAddressingAndIsBare) {
  asio::io_context io;
  asio::thread_pool pool(1);
  ferrule::ferrobase::support::ManualClock clock;
  auto runtime =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, pool.get_executor());
  const Jid pn = Jid::with_user_server("15550001111", JidServer::Pn).with_device(7);
  const Jid lid = Jid::with_user_server("900001", JidServer::Lid).with_device(7);
  const Jid lid_peer = Jid::with_user_server("42", JidServer::Lid);
  const Jid pn_peer = Jid::with_user_server("43", JidServer::Pn);
  struct Case {
    const char* name;
    std::optional<Jid> own_pn;
    std::optional<Jid> own_lid;
    std::optional<Jid> for_lid_peer;
    std::optional<Jid> for_pn_peer;
  };
  const std::vector<Case> cases = {
      {"both known", pn, lid, lid.to_bare(), pn.to_bare()},
      {"no LID", pn, std::nullopt, pn.to_bare(), pn.to_bare()},
      {"no phone number", std::nullopt, lid, lid.to_bare(), lid.to_bare()},
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ferrule::ferrobase::store::device::Device device{};
    device.pn = c.own_pn;
    device.lid = c.own_lid;
    device.push_name = "Alice";
    auto persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        nullptr, device, std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock));
    auto client = Client::create({.runtime = runtime, .persistence = persistence});
    EXPECT_EQ(client->own_jid_for(lid_peer), c.for_lid_peer) << c.name;
    EXPECT_EQ(client->own_jid_for(pn_peer), c.for_pn_peer) << c.name;
    EXPECT_EQ(client->own_pn(), c.own_pn) << c.name;
    EXPECT_EQ(client->own_lid(), c.own_lid) << c.name;
    EXPECT_EQ(client->own_push_name(), "Alice") << c.name;
  }
  auto bare_client = Client::create({.runtime = runtime});
  EXPECT_EQ(bare_client->own_jid_for(pn_peer), std::nullopt);
  EXPECT_EQ(bare_client->own_push_name(), "");
  pool.join();
}

TEST(AccessorsChatstateTest, EachStateBuildsItsOneChild) {
  using ferrule::ferrobase::stanza::ChatStateKind;
  const Jid chat = Jid::with_user_server("15550002222", JidServer::Pn);
  struct Case {
    ChatStateKind state;
    const char* child;
    std::optional<std::string> media;
  };
  for (const auto& c : {Case{ChatStateKind::Typing, "composing", std::nullopt},
                        Case{ChatStateKind::RecordingAudio, "composing", "audio"},
                        Case{ChatStateKind::Idle, "paused", std::nullopt}}) {
    const Node node = accessors::chatstate::build_node(chat, c.state);
    EXPECT_EQ(node.tag.view(), "chatstate");
    ASSERT_NE(node.attrs.find("to"), nullptr);
    EXPECT_EQ(node.attrs.find("to")->to_string(), "15550002222@u.zaravuzu.net");
    ASSERT_NE(node.children(), nullptr);
    ASSERT_EQ(node.children()->size(), 1U);
    const Node& child = node.children()->front();
    EXPECT_EQ(child.tag.view(), c.child);
    const auto media = child.attr_str("media");
    EXPECT_EQ(media ? std::optional<std::string>(media->str()) : std::nullopt, c.media);
  }
}

TEST(AccessorsPresenceTest, ASubscriptionCarriesTheTokenOnlyWhenOneIsGiven) {
  const Jid contact = Jid::with_user_server("15550003333", JidServer::Pn);
  const Node plain = accessors::presence::subscribe_node(contact, std::nullopt);
  EXPECT_EQ(plain.tag.view(), "presence");
  EXPECT_EQ(plain.attr_str("type")->view(), "subscribe");
  EXPECT_EQ(plain.attrs.find("to")->to_string(), "15550003333@u.zaravuzu.net");
  EXPECT_FALSE(plain.content.has_value());

  const Node with_token = accessors::presence::subscribe_node(contact, std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_NE(with_token.children(), nullptr);
  ASSERT_EQ(with_token.children()->size(), 1U);
  const Node& token = with_token.children()->front();
  EXPECT_EQ(token.tag.view(), "tctoken");
  ASSERT_TRUE(token.content.has_value());
  const auto* bytes = std::get_if<ferrule::ferrobase::binary::Bytes>(&*token.content);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), (std::vector<std::uint8_t>{1, 2, 3}));
}

/// Keeps the FrameSent events it gets; throws on each when told to.
class AwFrameRecorder final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    if (const auto* sent = std::get_if<ferrule::events::FrameSent>(event.get())) seen.push_back(*sent);
    if (fail) throw std::runtime_error("subscriber failed");
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::none().with(ferrule::events::kFrameSentBit);
  }
  std::vector<ferrule::events::FrameSent> seen;
  bool fail = false;
};

TEST(AccessorsSentFrameTest, FramesBecomeEventsOnlyWhileWantedAndAFailingSubscriberIsContained) {
  auto bus = ferrule::events::EventBus::create();
  accessors::ClientSentFrameObserver observer(bus);
  EXPECT_FALSE(observer.is_enabled()) << "nobody wants FrameSent yet";
  auto recorder = std::make_shared<AwFrameRecorder>();
  bus->subscribe(recorder, recorder->interest()).detach();
  EXPECT_TRUE(observer.is_enabled());

  auto encoded = ferrule::ferrobase::binary::encoder::marshal(NodeBuilder("iq").attr("id", "f-1").build());
  ASSERT_TRUE(encoded.has_value());
  const SharedBytes frame(std::move(*encoded));
  observer.on_frame_sent(frame);
  ASSERT_EQ(recorder->seen.size(), 1U);
  EXPECT_EQ(recorder->seen[0].stanza_id, "f-1");
  EXPECT_EQ(recorder->seen[0].bytes, frame.size());

  testkit::support::LogCapture log("ferrule::client");
  recorder->fail = true;
  observer.on_frame_sent(frame);
  EXPECT_EQ(recorder->seen.size(), 2U);
  EXPECT_THAT(log.lines(), ::testing::Contains("warning A sent-frame observer panicked; the send pipeline is unaffected."));
}

}  // namespace
}  // namespace ferrule::client::test
