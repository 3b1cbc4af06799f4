// Tests of the stanza router: registration, exact lookups and who may take
// over a stanza's acknowledgement.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::handlers::router {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;

/// Answers with a fixed outcome and counts its calls.
class FixedHandler final : public StanzaHandler {
 public:
  FixedHandler(std::string tag, AckPolicy policy, HandlerOutcome outcome)
      : tag_(std::move(tag)), policy_(policy), outcome_(outcome) {}

  [[nodiscard]] std::string_view tag() const override { return tag_; }
  [[nodiscard]] AckPolicy ack_policy() const override { return policy_; }
  Task<HandlerOutcome> handle(std::shared_ptr<ferrule::client::Client>, NodePtr) override {
    ++calls;
    co_return outcome_;
  }

  int calls = 0;

 private:
  std::string tag_;
  AckPolicy policy_;
  HandlerOutcome outcome_;
};

RouteOutcome route(const StanzaRouter& router, std::string_view tag) {
  asio::io_context io;
  std::optional<RouteOutcome> out;
  auto node = std::make_shared<const Node>(NodeBuilder(std::string(tag)).attr("id", "1").build());
  asio::co_spawn(
      io, [&router, node]() { return router.dispatch(nullptr, node); },
      [&out](std::exception_ptr error, RouteOutcome outcome) {
        ferrule::ferrobase::support::on_stray_exception("router test", error);
        out = outcome;
      });
  io.run();
  return out.value();
}

TEST(StanzaRouterTest, SecondHandlerForATagIsRefusedAndTheFirstStays) {
  StanzaRouter router;
  auto first = std::make_shared<FixedHandler>("ib", AckPolicy::RouterAcks, HandlerOutcome{});
  ASSERT_TRUE(router.add(first));
  const auto second = router.add(std::make_shared<FixedHandler>("ib", AckPolicy::RouterAcks, HandlerOutcome{}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Handler for tag 'ib' already registered");
  EXPECT_EQ(router.lookup("ib"), first);
  EXPECT_EQ(router.size(), 1U);
}

TEST(StanzaRouterTest, TagsMatchExactly) {
  StanzaRouter router;
  ASSERT_TRUE(router.add(std::make_shared<FixedHandler>("message", AckPolicy::RouterAcks, HandlerOutcome{})));
  EXPECT_NE(router.lookup("message"), nullptr);
  EXPECT_EQ(router.lookup("Message"), nullptr);
  EXPECT_EQ(router.lookup("messages"), nullptr);
  EXPECT_EQ(router.lookup("xmlstreamend"), nullptr);
}

TEST(StanzaRouterTest, UnregisteredTagIsNotFoundAndNotRecognised) {
  StanzaRouter router;
  const auto outcome = route(router, "presence");
  EXPECT_FALSE(outcome.found);
  EXPECT_FALSE(outcome.recognised);
  EXPECT_FALSE(outcome.ack_taken);
}

struct AckCase {
  const char* name;
  AckPolicy policy;
  HandlerOutcome handler_says;
  RouteOutcome expected;
};

class AckTakeoverTest : public ::testing::TestWithParam<AckCase> {};

TEST_P(AckTakeoverTest, OnlyHandlersAllowedToTakeTheAckCanSuppressIt) {
  const auto& param = GetParam();
  StanzaRouter router;
  auto handler = std::make_shared<FixedHandler>("notification", param.policy, param.handler_says);
  ASSERT_TRUE(router.add(handler));
  const auto outcome = route(router, "notification");
  EXPECT_EQ(handler->calls, 1);
  EXPECT_EQ(outcome.found, param.expected.found);
  EXPECT_EQ(outcome.recognised, param.expected.recognised);
  EXPECT_EQ(outcome.ack_taken, param.expected.ack_taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AckTakeoverTest,
    ::testing::Values(
        AckCase{"router_acks_claim_ignored", AckPolicy::RouterAcks, {.recognised = true, .ack_taken = true},
                {.found = true, .recognised = true, .ack_taken = false}},
        AckCase{"owner_claim_honoured", AckPolicy::HandlerMayTakeAck, {.recognised = true, .ack_taken = true},
                {.found = true, .recognised = true, .ack_taken = true}},
        AckCase{"owner_without_claim", AckPolicy::HandlerMayTakeAck, {.recognised = true, .ack_taken = false},
                {.found = true, .recognised = true, .ack_taken = false}},
        AckCase{"not_recognised", AckPolicy::RouterAcks, {.recognised = false, .ack_taken = false},
                {.found = true, .recognised = false, .ack_taken = false}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace ferrule::handlers::router
