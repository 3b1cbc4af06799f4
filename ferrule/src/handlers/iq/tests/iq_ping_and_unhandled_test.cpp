// Tests of the IQ handler's failure paths and of the IQs it only logs:
// a pong that cannot be sent, other IQs logged redacted and left
// unanswered, and the registration of the handler.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"
#include "testkit/support/run_task.h"

namespace ferrule::handlers::iq {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::handlers::router::HandlerOutcome;
using ferrule::ferrobase::support::Task;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

/// The connection's writer: keeps every stanza written.
class IqRecordingSink final : public ferrule::client::FrameSink {
 public:
  Task<std::expected<void, ferrule::client::ClientError>> send_frame(ferrule::client::SharedBytes plaintext) override {
    auto node = ferrule::ferrobase::binary::unmarshal_ref(plaintext.span().subspan(1));
    if (node) written.push_back(node->to_owned());
    co_return std::expected<void, ferrule::client::ClientError>{};
  }
  std::vector<Node> written;
};

class IqHandlerLoggingTest : public ::testing::Test {
 protected:
  IqHandlerLoggingTest() {
    runtime_ = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                          pool_.get_executor());
    client_ = ferrule::client::Client::create({.runtime = runtime_});
  }
  ~IqHandlerLoggingTest() override { pool_.join(); }

  void connect() { client_->attach_connection(sink_); }
  HandlerOutcome run(Node node) {
    IqHandler handler;
    return testkit::support::run_task(io_, handler.handle(client_, std::make_shared<const Node>(std::move(node))));
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_;
  std::shared_ptr<ferrule::client::Client> client_;
  std::shared_ptr<IqRecordingSink> sink_ = std::make_shared<IqRecordingSink>();
};

TEST_F(IqHandlerLoggingTest, APongThatCannotBeSentIsOnlyLogged) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  const auto outcome =
      run(NodeBuilder("iq").attr("from", "u.zaravuzu.net").attr("id", "p-2").attr("xmlns", "urn:xmpp:ping").build());
  EXPECT_TRUE(outcome.recognised);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("warning Failed to send pong: ")));
}

TEST_F(IqHandlerLoggingTest, OtherIqsAreLoggedAndNothingIsSent) {
  connect();
  struct Case {
    const char* name;
    Node iq;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"set with a ping child",
       NodeBuilder("iq").attr("type", "set").attr("id", "s-1").children({NodeBuilder("ping").build()}).build(),
       "warning Received unhandled IQ: "},
      {"late result", NodeBuilder("iq").attr("type", "result").attr("id", "r-1").build(),
       "debug Received late IQ response (waiter already removed): "},
      {"pair-device from a person",
       NodeBuilder("iq")
           .attr("from", "15550001111@u.zaravuzu.net")
           .attr("type", "set")
           .attr("id", "d-1")
           .children({NodeBuilder("pair-device").build()})
           .build(),
       "warning Received unhandled IQ: "},
      {"server IQ without a known child",
       NodeBuilder("iq")
           .attr("from", "u.zaravuzu.net")
           .attr("type", "set")
           .attr("id", "x-1")
           .children({NodeBuilder("something-else").build()})
           .build(),
       "warning Received unhandled IQ: "},
      {"server IQ without children",
       NodeBuilder("iq").attr("from", "u.zaravuzu.net").attr("type", "set").attr("id", "x-2").build(),
       "warning Received unhandled IQ: "},
  };
  for (const auto& c : cases) {
    ferrule::client::test::DebugLogCapture log("ferrule::handlers::iq");
    const auto outcome = run(c.iq);
    EXPECT_TRUE(outcome.recognised) << c.name;
    EXPECT_THAT(log.lines(), Contains(HasSubstr(c.line))) << c.name;
    for (const auto& line : log.lines()) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("15550001111"))) << "logged unredacted: " << c.name;
    }
  }
  EXPECT_THAT(sink_->written, IsEmpty());
}

TEST_F(IqHandlerLoggingTest, InstallRegistersTheIqTagOnce) {
  ASSERT_TRUE(install_iq_handler(*client_));
  const auto handler = client_->stanza_router().lookup("iq");
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->tag(), "iq");
  EXPECT_EQ(handler->ack_policy(), ferrule::handlers::router::AckPolicy::RouterAcks);
  EXPECT_EQ(client_->stanza_router().lookup("IQ"), nullptr);
  EXPECT_FALSE(install_iq_handler(*client_));
}

}  // namespace
}  // namespace ferrule::handlers::iq
