// Tests of the processing of one received stanza: routing and who
// acknowledges, IQ answers, unknown stanzas, interceptors, the end of the
// stream, offline counting, and that stanzas reach the log only redacted.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/tests/message_loop_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

/// A LogCapture that lowers its logger to `level` while it lives.
class LevelLogCapture : public testkit::support::LogCapture {
 public:
  LevelLogCapture(std::string_view name, spdlog::level::level_enum level)
      : LogCapture(name), logger_(ferrule::ferrobase::support::logger_for(name)), old_(logger_->level()) {
    logger_->set_level(level);
  }
  ~LevelLogCapture() { logger_->set_level(old_); }
  LevelLogCapture(const LevelLogCapture&) = delete;
  LevelLogCapture& operator=(const LevelLogCapture&) = delete;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_;
};

constexpr const char* kPeer = "15551234567@u.zaravuzu.net";

class ProcessNodeTest : public MessageLoopFixture {
 protected:
  static Task<bool> finished(Task<void> task) {
    co_await std::move(task);
    co_return true;
  }
  void process(Node node) {
    const auto done = start(finished(client_->process_node(std::move(node))));
    settle();
    ASSERT_TRUE(done->has_value());
  }
  static Node notification(std::string id) {
    return NodeBuilder("notification").attr("id", std::move(id)).attr("from", kPeer).attr("type", "devices").build();
  }
  static Node offline_message(int n) {
    return NodeBuilder("message").attr("id", fmt::format("m{}", n)).attr("from", kPeer).attr("offline", "1").build();
  }
  static Node preview(std::string count) {
    return NodeBuilder("ib")
        .children({NodeBuilder("offline_preview").attr("count", std::move(count)).build()})
        .build();
  }
};

// [SECTION] routing and acknowledgements

TEST_F(ProcessNodeTest, RoutedNotificationIsAcknowledgedAfterItsHandler) {
  auto handler = handle("notification");
  process(notification("n1"));
  ASSERT_EQ(handler->seen.size(), 1U);
  const auto acks = written("ack");
  ASSERT_EQ(acks.size(), 1U);
  EXPECT_EQ(id_of(acks[0]), "n1");
  EXPECT_EQ(acks[0].attr_str("class")->view(), "notification");
  EXPECT_EQ(acks[0].attr_str("to")->view(), kPeer);
}

struct TakeoverCase {
  const char* name;
  AckPolicy policy;
  bool handler_claims;
  std::size_t acks;
};

class AckTakeoverTest : public ProcessNodeTest, public ::testing::WithParamInterface<TakeoverCase> {};

TEST_P(AckTakeoverTest, OnlyAHandlerThatMayTakeTheAckSuppressesIt) {
  const auto& param = GetParam();
  handle("notification", param.policy, HandlerOutcome{.recognised = true, .ack_taken = param.handler_claims});
  process(notification("n1"));
  EXPECT_EQ(written("ack").size(), param.acks);
}

INSTANTIATE_TEST_SUITE_P(Cases, AckTakeoverTest,
                         ::testing::Values(TakeoverCase{"router_acks_claim_ignored", AckPolicy::RouterAcks, true, 1},
                                           TakeoverCase{"owner_claim", AckPolicy::HandlerMayTakeAck, true, 0},
                                           TakeoverCase{"owner_no_claim", AckPolicy::HandlerMayTakeAck, false, 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ProcessNodeTest, AnsweredIqIsNeitherRoutedNorAcknowledged) {
  auto handler = handle("iq");
  const auto answer = start(client_->send_iq(client_->generate_request_id(), ping()));
  settle();
  ASSERT_EQ(sink_->written.size(), 1U);
  const auto id = id_of(sink_->written[0]);
  process(NodeBuilder("iq").attr("id", id).attr("type", "result").attr("from", "u.zaravuzu.net").build());
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE(answer->value().has_value());
  EXPECT_TRUE(handler->seen.empty());
  EXPECT_TRUE(written("ack").empty());
}

TEST_F(ProcessNodeTest, UnknownAddressableStanzaGetsA488NackAndNoPlainAck) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  process(NodeBuilder("receipt").attr("id", "r1").attr("from", kPeer).build());
  const auto acks = written("ack");
  ASSERT_EQ(acks.size(), 1U);
  ASSERT_TRUE(acks[0].attr_str("error"));
  EXPECT_EQ(acks[0].attr_str("error")->view(), "488");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Received unknown top-level node: <receipt")));
}

TEST_F(ProcessNodeTest, UnknownStanzaWithoutIdIsOnlyLogged) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  process(NodeBuilder("mystery").attr("from", kPeer).build());
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Received unknown top-level node: <mystery")));
}

TEST_F(ProcessNodeTest, AckGoesToItsWaiterOnTheFastPath) {
  std::vector<NodePtr> delivered;
  client_->register_send_waiter("msg-1", [&delivered](NodePtr ack) { delivered.push_back(std::move(ack)); });
  process(NodeBuilder("ack").attr("id", "msg-1").attr("class", "message").attr("from", kPeer).build());
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_TRUE(sink_->written.empty()) << "an ack is never acknowledged";
}

TEST_F(ProcessNodeTest, ReceivedStanzasReachTheirWaitersAndAreStillRoutedAndAcknowledged) {
  auto devices = client_->wait_for_node(accessors::NodeFilter::tag_only("notification").with("type", "devices"));
  auto acks = client_->wait_for_node(accessors::NodeFilter::tag_only("ack"));
  std::vector<NodePtr> delivered;
  client_->register_send_waiter("msg-2", [&delivered](NodePtr ack) { delivered.push_back(std::move(ack)); });
  handle("notification", AckPolicy::RouterAcks, HandlerOutcome{.recognised = true});

  process(notification("n7"));
  const auto seen = devices.take();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ((*seen)->attr_str("id")->view(), "n7");
  EXPECT_EQ(written("ack").size(), 1U) << "the stanza is routed and acknowledged as usual";

  // A waiter for acks takes the ack off the fast path; its send waiter still gets it.
  process(NodeBuilder("ack").attr("id", "msg-2").attr("class", "message").attr("from", kPeer).build());
  ASSERT_TRUE(acks.take().has_value());
  EXPECT_EQ(delivered.size(), 1U);
}

TEST_F(ProcessNodeTest, StreamEndStopsTheConnectionWithoutAck) {
  const auto stop = client_->connection_stop_signal();
  process(NodeBuilder("xmlstreamend").build());
  EXPECT_TRUE(stop->is_cancelled());
  EXPECT_TRUE(sink_->written.empty());
}

// [SECTION] interceptors

TEST_F(ProcessNodeTest, InterceptedStanzaIsAcknowledgedButNotRouted) {
  auto handler = handle("notification");
  std::vector<std::string> seen;
  client_->add_stanza_interceptor([&seen](const Node& node) {
    seen.emplace_back(node.tag.view());
    return true;
  });
  process(notification("n1"));
  EXPECT_TRUE(handler->seen.empty());
  EXPECT_EQ(written("ack").size(), 1U);
  // A ping never reaches an interceptor.
  process(NodeBuilder("iq")
              .attr("id", "p1")
              .attr("type", "get")
              .attr("from", "u.zaravuzu.net")
              .children({NodeBuilder("ping").build()})
              .build());
  EXPECT_EQ(seen, std::vector<std::string>{"notification"});
}

TEST_F(ProcessNodeTest, InterceptedStanzaOfAnExemptTagGetsNoAck) {
  client_->add_stanza_interceptor([](const Node&) { return true; });
  client_->set_interceptor_ack_exempt_tags({"presence"});
  process(NodeBuilder("presence").attr("id", "x1").attr("from", kPeer).build());
  EXPECT_TRUE(written("ack").empty());
  process(NodeBuilder("chatstate").attr("id", "x2").attr("from", kPeer).build());
  EXPECT_EQ(written("ack").size(), 1U) << "addressable and not exempt";
}

// [SECTION] offline counting

TEST_F(ProcessNodeTest, OfflineBacklogIsCountedToItsEnd) {
  LevelLogCapture log("Client/OfflineSync", spdlog::level::trace);
  std::vector<std::uint64_t> remaining;
  client_->set_offline_stanza_hook(
      [&remaining](const std::shared_ptr<Client>&, std::uint64_t left) { remaining.push_back(left); });
  handle("message");
  handle("ib");
  process(preview("3"));
  EXPECT_TRUE(client_->offline_sync().active.load());
  for (int n = 1; n <= 3; ++n) process(offline_message(n));
  EXPECT_FALSE(client_->offline_sync().active.load());
  EXPECT_EQ(remaining, (std::vector<std::uint64_t>{2, 1, 0}));
  process(NodeBuilder("ib").children({NodeBuilder("offline").build()}).build());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "debug Sync STARTED: Expecting 3 items.",
                             "trace Sync Progress: 3/3",
                             "debug Sync COMPLETED: Processed 3 items in 0.00s.",
                         }));
}

TEST_F(ProcessNodeTest, ProgressIsTracedEveryFiftyAndAtTheEnd) {
  LevelLogCapture log("Client/OfflineSync", spdlog::level::trace);
  handle("message");
  handle("ib");
  process(preview("120"));
  for (int n = 1; n <= 120; ++n) process(offline_message(n));
  std::vector<std::string> progress;
  for (const auto& line : log.lines()) {
    if (line.find("Progress") != std::string::npos) progress.push_back(line);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"trace Sync Progress: 50/120", "trace Sync Progress: 100/120",
                                                "trace Sync Progress: 120/120"}));
}

TEST_F(ProcessNodeTest, EndMarkerClosesACountThatDidNotReachItsTotal) {
  LevelLogCapture log("Client/OfflineSync", spdlog::level::debug);
  handle("message");
  handle("ib");
  process(preview("+5"));
  EXPECT_EQ(client_->offline_sync().expected_total.load(), 5U);
  process(offline_message(1));
  advance(std::chrono::milliseconds(1500));
  process(NodeBuilder("ib").children({NodeBuilder("offline").build()}).build());
  EXPECT_FALSE(client_->offline_sync().active.load());
  EXPECT_THAT(log.lines(), Contains("debug Sync COMPLETED: End marker received. Processed 1 items in 1.50s."));
}

TEST_F(ProcessNodeTest, MalformedPreviewCountsEndTheCount) {
  handle("ib");
  for (const char* count : {"5a", "-5", "+", ""}) {
    LevelLogCapture log("Client/OfflineSync", spdlog::level::debug);
    process(preview("7"));
    ASSERT_TRUE(client_->offline_sync().active.load());
    process(preview(count));
    EXPECT_FALSE(client_->offline_sync().active.load()) << count;
    EXPECT_THAT(log.lines(), Contains("debug Sync COMPLETED: 0 items.")) << count;
  }
}

// [SECTION] stanzas in the log

TEST_F(ProcessNodeTest, StanzasReachTheLogWithoutJidsTokensOrPayloads) {
  LevelLogCapture recv("Client/Recv", spdlog::level::debug);
  testkit::support::LogCapture node_io("ferrule::client::node_io");
  // A media-connection answer nobody waits for, and an unknown stanza.
  process(NodeBuilder("iq")
              .attr("id", "mc-1")
              .attr("type", "result")
              .attr("from", kPeer)
              .children({NodeBuilder("media_conn")
                             .attr("auth", "SECRET-AUTH-TOKEN-0123")
                             .attr("ttl", "300")
                             .children({NodeBuilder("host").attr("hostname", "mmg.example").build()})
                             .build()})
              .build());
  process(NodeBuilder("mystery")
              .attr("id", "u1")
              .attr("from", kPeer)
              .attr("token", "SECRET-AUTH-TOKEN-0123")
              .bytes(std::vector<std::uint8_t>{'p', 'a', 'y', 'l', 'o', 'a', 'd'})
              .build());
  std::vector<std::string> all = recv.lines();
  const auto more = node_io.lines();
  all.insert(all.end(), more.begin(), more.end());
  ASSERT_FALSE(all.empty());
  for (const auto& line : all) {
    EXPECT_THAT(line, Not(HasSubstr("15551234567"))) << line;
    EXPECT_THAT(line, Not(HasSubstr("SECRET-AUTH-TOKEN"))) << line;
    EXPECT_THAT(line, Not(HasSubstr("payload"))) << line;
    EXPECT_THAT(line, Not(HasSubstr("mmg.example"))) << line;
  }
  EXPECT_THAT(all, Contains(HasSubstr("<media_conn auth=… ttl=…>")));
  EXPECT_THAT(all, Contains(HasSubstr("Received unknown top-level node: <mystery id=\"u1\" from=… token=…>[7 bytes]")));
}

}  // namespace
}  // namespace ferrule::client::test
