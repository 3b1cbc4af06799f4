// End-to-end: stanza intake of a client run against the local test service
// over a real WebSocket connection: pushed stanzas reach their handlers and
// are acknowledged, an offline backlog is counted, a normal close or a
// dropped TCP connection ends the connection as a recycled stream, and an
// IQ result for a streaming waiter is read straight from its frame.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/live_client_fixture.h"
#include "ferrule/src/handlers/router/stanza_router.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using ferrule::handlers::router::HandlerOutcome;
using ferrule::handlers::router::NodePtr;
using ferrule::handlers::router::StanzaHandler;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
using ::testing::HasSubstr;
namespace stanzas = testkit::localservice::stanzas;

constexpr const char* kPeer = "15551230002@u.zaravuzu.net";

/// Records the stanzas of its tag.
class Recorder final : public StanzaHandler {
 public:
  explicit Recorder(std::string tag) : tag_(std::move(tag)) {}
  [[nodiscard]] std::string_view tag() const override { return tag_; }
  Task<HandlerOutcome> handle(std::shared_ptr<Client>, NodePtr node) override {
    seen.push_back(std::move(node));
    co_return HandlerOutcome{};
  }
  std::vector<NodePtr> seen;

 private:
  std::string tag_;
};

class E2eIntakeTest : public ferrule::client::test::LiveClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-intake"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    auto options = live_client_options();
    options.start_keepalive = real_keepalive();
    client_ = Client::create(std::move(options));
    ASSERT_TRUE(client_->stanza_router().add(notifications_));
    ASSERT_TRUE(client_->stanza_router().add(bulletins_));
  }

  static ferrule::ferrobase::binary::Node notification(std::string id, bool offline = false) {
    auto builder = NodeBuilder("notification").attr("id", id).attr("from", kPeer).attr("type", "devices");
    if (offline) builder = std::move(builder).attr("offline", "1");
    return std::move(builder).build();
  }

  std::shared_ptr<Recorder> notifications_ = std::make_shared<Recorder>("notification");
  std::shared_ptr<Recorder> bulletins_ = std::make_shared<Recorder>("ib");
};

TEST_F(E2eIntakeTest, PushedStanzasReachTheirHandlerAndAreAcknowledged) {
  connect();
  ASSERT_TRUE(service_->push(Script().send(notification("n1")).send(notification("n2"))));
  ASSERT_TRUE(spin_until([this] { return notifications_->seen.size() == 2; }));
  for (const char* id : {"n1", "n2"}) {
    const auto ack = run(service_->journal().wait_for(Match::tag("ack").attr("id", id)));
    ASSERT_TRUE(ack) << ack.error().message();
    ASSERT_TRUE(ack->stanza.has_value());
    EXPECT_EQ(ack->stanza->attr_str("class")->view(), "notification");
    EXPECT_EQ(ack->stanza->attr_str("to")->view(), kPeer);
  }
}

TEST_F(E2eIntakeTest, OfflineBacklogIsCountedUntilItsLastStanza) {
  connect();
  ASSERT_TRUE(service_->push(
      Script()
          .send(NodeBuilder("ib").children({NodeBuilder("offline_preview").attr("count", "2").build()}).build())
          .send(notification("o1", /*offline=*/true))
          .send(notification("o2", /*offline=*/true))));
  ASSERT_TRUE(spin_until([this] { return notifications_->seen.size() == 2; }));
  EXPECT_EQ(client_->offline_sync().processed.load(), 2U);
  EXPECT_EQ(client_->offline_sync().expected_total.load(), 2U);
  EXPECT_FALSE(client_->offline_sync().active.load()) << "the count reached its total";
}

TEST_F(E2eIntakeTest, NormalCloseEndsTheConnectionAsARecycledStream) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  connect();
  ASSERT_TRUE(service_->push(Script().close()));
  ASSERT_TRUE(spin_until([&] { return logged(log, "Connection closed by server (server close frame (code 1000"); }))
      << "the loop ended as a recycled stream";
  EXPECT_FALSE(logged(log, "Transport disconnected: "));
}

TEST_F(E2eIntakeTest, DroppedConnectionEndsAsAStreamThatEnded) {
  // A TCP close without a close frame reads as the end of the stream, which
  // the loop treats like a normal close (a reset is a read error and ends
  // it with "transport disconnected: {}", see e2e_read_error_test.cpp).
  testkit::support::LogCapture log("ferrule::client::node_io");
  connect();
  ASSERT_TRUE(service_->push(Script().drop()));
  ASSERT_TRUE(spin_until([&] { return logged(log, "Connection closed by server (stream ended (EOF)); reconnecting."); }))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(logged(log, "Transport disconnected: "));
}

TEST_F(E2eIntakeTest, AResultForAStreamingWaiterIsReadFromTheFrameWithoutANode) {
  connect();
  struct Streamed {
    int calls = 0;
    bool complete = true;
    std::vector<std::string> items;
  };
  auto streamed = std::make_shared<Streamed>();
  {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    ASSERT_NE(client_->waiter_table()->waiters.try_insert(
                  "stream-1",
                  ResponseWaiter::streaming([streamed](StreamedIqPayload payload, bool complete) {
                    ++streamed->calls;
                    streamed->complete = complete;
                    auto* stream = std::get_if<ferrule::ferrobase::binary::NodeStream>(&payload);
                    if (stream == nullptr) return;
                    auto list = stream->next();
                    if (!list || !*list) return;
                    for (;;) {
                      auto item = stream->next_subtree();
                      if (!item || !*item) break;
                      const auto value = (*item)->attr_text("v");
                      streamed->items.emplace_back(value ? value->view() : "");
                    }
                  })),
              0u);
  }
  std::vector<ferrule::ferrobase::binary::Node> items;
  for (const char* value : {"a", "b", "c"}) items.push_back(NodeBuilder("item").attr("v", value).build());
  const auto answer = NodeBuilder("iq")
                          .attr("id", "stream-1")
                          .attr("type", "result")
                          .children({NodeBuilder("list").children(std::move(items)).build()})
                          .build();
  ASSERT_TRUE(service_->push(Script().send(answer).send(notification("after"))));
  ASSERT_TRUE(spin_until([&] { return notifications_->seen.size() == 1; }));
  EXPECT_EQ(streamed->calls, 1);
  EXPECT_FALSE(streamed->complete) << "read from the frame, not handed over whole";
  EXPECT_EQ(streamed->items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(client_->waiter_table()->waiters.streaming_count(), 0u);
}

}  // namespace
}  // namespace ferrule::client::e2e
