// The chat queues of the <message> intake: order within a chat, chats in
// parallel, the idle end after 60 s of virtual time, the stale worker, the
// replacement of an ended queue and the bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/handlers/message/message_handler.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/log_capture.h"

namespace ferrule::handlers::message {
namespace {

using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::runtime::Event;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// What the recording step saw, and the gates that hold chosen stanzas.
struct MqRecord {
  std::vector<std::string> started;
  std::vector<std::string> finished;
  std::map<std::string, std::shared_ptr<Event>> gates;
};

Task<void> mq_record_step(std::shared_ptr<MqRecord> record, NodePtr stanza) {
  const auto id = std::string(stanza->attr_str("id")->view());
  record->started.push_back(id);
  if (const auto gate = record->gates.find(id); gate != record->gates.end()) {
    auto waiting = gate->second->wait();
    static_cast<void>(co_await std::move(waiting));
  }
  record->finished.push_back(id);
}

NodePtr mq_stanza(std::string_view id, std::string_view from) {
  Node node{ferrule::ferrobase::binary::CompactText("message")};
  node.attrs.push_back(ferrule::ferrobase::binary::CompactText("id"),
                       ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(id)));
  if (!from.empty()) {
    node.attrs.push_back(ferrule::ferrobase::binary::CompactText("from"),
                         ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(from)));
  }
  return std::make_shared<const Node>(std::move(node));
}

class MessageQueueTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    make_handler({});
  }

  void make_handler(IntakeOptions options) {
    auto record = record_;
    options.step = [record](ClientPtr, NodePtr stanza, std::uint64_t) { return mq_record_step(record, stanza); };
    handler_ = std::make_shared<MessageHandler>(std::move(options));
  }

  std::shared_ptr<Event> gate(const std::string& id) {
    auto event = std::make_shared<Event>(io_.get_executor());
    record_->gates[id] = event;
    return event;
  }

  EnqueueOutcome enqueue(std::string_view id, std::string_view from) {
    return wait(handler_->enqueue(client_, mq_stanza(id, from)));
  }

  std::shared_ptr<MqRecord> record_ = std::make_shared<MqRecord>();
  std::shared_ptr<MessageHandler> handler_;
};

TEST_F(MessageQueueTest, OneChatStrictlyInOrderWhileOtherChatsProceed) {
  auto hold_a1 = gate("a1");
  // Two devices of one user share the user's queue; another user has his own.
  EXPECT_FALSE(enqueue("a1", "15550001111:1@u.zaravuzu.net").skip_ack);
  EXPECT_FALSE(enqueue("a2", "15550001111:2@u.zaravuzu.net").skip_ack);
  EXPECT_FALSE(enqueue("b1", "15550002222@u.zaravuzu.net").skip_ack);
  EXPECT_FALSE(enqueue("a3", "15550001111@u.zaravuzu.net").skip_ack);
  settle();
  EXPECT_THAT(record_->started, ElementsAre("a1", "b1"));
  EXPECT_THAT(record_->finished, ElementsAre("b1"));
  EXPECT_EQ(handler_->state()->live_workers(), 2u);
  hold_a1->fire();
  settle();
  EXPECT_THAT(record_->started, ElementsAre("a1", "b1", "a2", "a3"));
  EXPECT_THAT(record_->finished, ElementsAre("b1", "a1", "a2", "a3"));
}

TEST_F(MessageQueueTest, GroupStanzasShareTheGroupQueue) {
  auto hold = gate("g1");
  enqueue("g1", "1203-1@g.zaravuzu.net");
  enqueue("g2", "1203-1@g.zaravuzu.net");
  enqueue("h1", "1203-2@g.zaravuzu.net");
  settle();
  EXPECT_THAT(record_->started, ElementsAre("g1", "h1"));
  hold->fire();
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("h1", "g1", "g2"));
}

TEST_F(MessageQueueTest, IdleWorkerEndsAfterSixtySecondsAndTheNextStanzaGetsAReplacement) {
  enqueue("a1", "15550001111@u.zaravuzu.net");
  settle();
  ASSERT_EQ(handler_->state()->live_workers(), 1u);
  // The fixture's client has no cache set: the handler keeps its own.
  ASSERT_EQ(client_->caches(), nullptr);
  const auto first = wait(handler_->state()->fallback_queues().get("15550001111@u.zaravuzu.net"));
  ASSERT_TRUE(first && *first);
  const auto first_channel = (*first)->queue.channel;
  advance(std::chrono::seconds(59));
  EXPECT_EQ(handler_->state()->live_workers(), 1u);
  EXPECT_FALSE(first_channel->is_closed());
  advance(std::chrono::seconds(2));
  EXPECT_EQ(handler_->state()->live_workers(), 0u);
  EXPECT_TRUE(first_channel->is_closed());

  // Two stanzas right after the end: one replacement, both in order.
  auto one = start(handler_->enqueue(client_, mq_stanza("a2", "15550001111:4@u.zaravuzu.net")));
  auto two = start(handler_->enqueue(client_, mq_stanza("a3", "15550001111@u.zaravuzu.net")));
  settle();
  ASSERT_TRUE(one->has_value() && two->has_value());
  EXPECT_FALSE((*one)->skip_ack);
  EXPECT_FALSE((*two)->skip_ack);
  EXPECT_EQ(handler_->state()->live_workers(), 1u);
  EXPECT_THAT(record_->finished, ElementsAre("a1", "a2", "a3"));
  const auto second = wait(handler_->state()->fallback_queues().get("15550001111@u.zaravuzu.net"));
  ASSERT_TRUE(second && *second);
  EXPECT_NE((*second)->queue.channel, first_channel);
  // The replacement reuses the chat's locks.
  EXPECT_EQ((*second)->queue.enqueue_lock, (*first)->queue.enqueue_lock);
  EXPECT_EQ((*second)->queue.worker_lock, (*first)->queue.worker_lock);
}

TEST_F(MessageQueueTest, OnlyAMessageOverTwentySecondsIsReportedAsSlow) {
  testkit::support::LogCapture log("MessageQueue");
  // Each stanza's processing takes the milliseconds its id names.
  IntakeOptions options;
  options.step = [this](ClientPtr, NodePtr stanza, std::uint64_t) -> Task<void> {
    const auto taken = std::stoll(std::string(stanza->attr_str("id")->view()).substr(1));
    clock_.advance(std::chrono::milliseconds(taken));
    co_return;
  };
  handler_ = std::make_shared<MessageHandler>(std::move(options));
  enqueue("t20000", "15550002222@u.zaravuzu.net");
  settle();
  EXPECT_TRUE(log.lines().empty()) << "exactly 20 s is not slow";
  enqueue("t20001", "15550002222@u.zaravuzu.net");
  settle();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines().front(), HasSubstr("Message processing took 20.0s (MAX_MESSAGE_DELAY is 20s)"));
}

TEST_F(MessageQueueTest, StaleWorkerLeavesTheRestForRedeliveryAndANewQueueTakesOver) {
  testkit::support::LogCapture log("MessageQueue");
  ferrule::ferrobase::support::logger_for("MessageQueue")->set_level(spdlog::level::debug);
  auto hold = gate("a1");
  enqueue("a1", "15550001111@u.zaravuzu.net");
  enqueue("a2", "15550001111@u.zaravuzu.net");
  settle();
  client_->advance_generation();
  hold->fire();
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("a1"));
  EXPECT_EQ(handler_->state()->live_workers(), 0u);
  EXPECT_THAT(log.lines(),
              ::testing::Contains(HasSubstr("Stale worker exiting; remaining messages will be redelivered by server")));
  // The next stanza of the chat is processed by a worker of the new generation.
  EXPECT_FALSE(enqueue("a3", "15550001111@u.zaravuzu.net").skip_ack);
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("a1", "a3"));
}

TEST_F(MessageQueueTest, IdleQueueOfAnOlderConnectionIsReplacedNotFed) {
  enqueue("a1", "15550001111@u.zaravuzu.net");
  settle();
  client_->advance_generation();
  // The old worker is idle; a stanza of the new connection must not reach it.
  EXPECT_FALSE(enqueue("a2", "15550001111@u.zaravuzu.net").skip_ack);
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("a1", "a2"));
  EXPECT_EQ(handler_->state()->live_workers(), 1u);
}

TEST_F(MessageQueueTest, FullChatQueueLeavesTheStanzaUnacknowledged) {
  make_handler({.chat_queue_depth = 2});
  testkit::support::LogCapture log("ferrule::handlers::message");
  auto hold = gate("a1");
  enqueue("a1", "15550001111@u.zaravuzu.net");
  settle();  // the worker has taken a1
  EXPECT_FALSE(enqueue("a2", "15550001111@u.zaravuzu.net").skip_ack);
  EXPECT_FALSE(enqueue("a3", "15550001111@u.zaravuzu.net").skip_ack);
  const auto outcome = wait(handler_->handle(client_, mq_stanza("a4", "15550001111@u.zaravuzu.net")));
  EXPECT_TRUE(outcome.recognised);
  EXPECT_TRUE(outcome.ack_taken);
  EXPECT_THAT(log.lines(), ::testing::Contains("warning Failed to enqueue message for processing: channel is full"));
  hold->fire();
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("a1", "a2", "a3"));
}

TEST_F(MessageQueueTest, LiveChatQueuesAreBounded) {
  make_handler({.max_live_queues = 2});
  EXPECT_FALSE(enqueue("a1", "15550001111@u.zaravuzu.net").skip_ack);
  EXPECT_FALSE(enqueue("b1", "15550002222@u.zaravuzu.net").skip_ack);
  EXPECT_TRUE(enqueue("c1", "15550003333@u.zaravuzu.net").skip_ack);
  // Chats with a live worker still take stanzas.
  EXPECT_FALSE(enqueue("a2", "15550001111@u.zaravuzu.net").skip_ack);
  settle();
  advance(std::chrono::seconds(61));
  EXPECT_EQ(handler_->state()->live_workers(), 0u);
  EXPECT_FALSE(enqueue("c2", "15550003333@u.zaravuzu.net").skip_ack);
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("a1", "b1", "a2", "c2"));
}

TEST_F(MessageQueueTest, StanzaWithoutUsableFromIsNotRecognisedAndNotQueued) {
  testkit::support::LogCapture log("ferrule::handlers::message");
  for (const auto* from : {"", "nobody@nowhere.example"}) {
    SCOPED_TRACE(from);
    const auto outcome = enqueue("x", from);
    EXPECT_FALSE(outcome.recognised);
    EXPECT_FALSE(outcome.skip_ack);
  }
  settle();
  EXPECT_TRUE(record_->started.empty());
  EXPECT_EQ(handler_->state()->live_workers(), 0u);
  EXPECT_THAT(log.lines(), ::testing::Contains("warning Message stanza missing required 'from' attribute"));
}

TEST_F(MessageQueueTest, RouterAcknowledgesQueuedStatusStanzasButNotRefusedOnes) {
  IntakeOptions options{.chat_queue_depth = 1};
  auto record = record_;
  options.step = [record](ClientPtr, NodePtr stanza, std::uint64_t) { return mq_record_step(record, stanza); };
  // A client whose device record knows its phone number (acks name it).
  ferrule::ferrobase::store::device::Device device;
  device.pn = *ferrule::ferrobase::binary::Jid::parse("15550004321:9@u.zaravuzu.net");
  client_->disconnect();
  settle();
  client_ = ferrule::client::Client::create(
      {.runtime = runtime_,
       .persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
           std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
           std::move(device),
           std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_))});
  client_->begin_run();
  client_->attach_connection(sink_);
  client_->set_direct_acks(true);
  ASSERT_TRUE(install_message_handler(*client_, std::move(options)));
  auto hold = gate("s1");
  const auto status = [](std::string_view id) {
    Node node = *mq_stanza(id, "status@broadcast");
    node.attrs.push_back(ferrule::ferrobase::binary::CompactText("participant"),
                         ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(
                             "15550001111@u.zaravuzu.net")));
    return node;
  };
  const auto acked = [this](std::string_view id) {
    return std::count_if(sink_->written.begin(), sink_->written.end(), [id](const Node& node) {
      return node.tag.view() == "ack" && node.attr_str("id") && node.attr_str("id")->view() == id;
    });
  };
  wait(client_->process_node(status("s1")));
  settle();  // the worker holds s1
  wait(client_->process_node(status("s2")));
  wait(client_->process_node(status("s3")));  // past the depth: refused
  settle();
  EXPECT_EQ(acked("s1"), 1);
  EXPECT_EQ(acked("s2"), 1);
  EXPECT_EQ(acked("s3"), 0) << "a refused stanza is left for the server to deliver again";
  hold->fire();
  settle();
  EXPECT_THAT(record_->finished, ElementsAre("s1", "s2"));
}

TEST(MessageQueueKey, DeviceAndAgentAreCleared) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"15550001111:3@u.zaravuzu.net", "15550001111@u.zaravuzu.net"},
      {"15550001111@u.zaravuzu.net", "15550001111@u.zaravuzu.net"},
      {"900:2@lid", "900@lid"},
      {"1203-1@g.zaravuzu.net", "1203-1@g.zaravuzu.net"},
      {"status@broadcast", "status@broadcast"},
  };
  for (const auto& [from, key] : cases) {
    SCOPED_TRACE(from);
    EXPECT_EQ(queue_key(ferrule::ferrobase::binary::Jid::parse(from).value()), key);
  }
}

}  // namespace
}  // namespace ferrule::handlers::message
