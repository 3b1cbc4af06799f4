// The A/B properties answer handler: the streamed and the whole form give
// the same properties, an error answer gives the IqError every request
// gets for it, unreadable answers give "failed to parse IQ response" with
// their cause, and the one result reaches the waiting side at most once.
#include "ferrule/src/client/iq_ops/props_response.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/src/request/parse_error_response.h"

namespace ferrule::client::iq_ops {
namespace {

using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::binary::NodeStream;
using ferrule::ferrobase::iq::props::PropEntry;
using ferrule::request::IqError;
using ::testing::HasSubstr;

Node pr_answer(std::vector<Node> children, std::string type = "result") {
  return NodeBuilder("iq").attr("id", "p-1").attr("type", std::move(type)).children(std::move(children)).build();
}

Node pr_props() {
  return NodeBuilder("props")
      .attr("hash", "h1")
      .attr("delta_update", "true")
      .attr("refresh", "600")
      .children({NodeBuilder("prop").attr("config_code", "5").attr("config_value", "on").build(),
                 NodeBuilder("prop").attr("config_code", "7").attr("config_value", "off").build()})
      .build();
}

/// The answer as the frame reader hands it over: its decoder standing
/// just after the <iq> header.
NodeStream pr_stream_of(const Node& answer) {
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(answer);
  EXPECT_TRUE(encoded.has_value());
  auto stream = NodeStream::create(ferrule::ferrobase::binary::SharedBytes(std::move(*encoded)));
  EXPECT_TRUE(stream.has_value());
  auto root = stream->next();
  EXPECT_TRUE(root.has_value() && root->has_value());
  return std::move(*stream);
}

NodePtr pr_whole(Node answer) { return std::make_shared<const Node>(std::move(answer)); }

TEST(PropsResponseTest, TheStreamedAndTheWholeFormReadTheSameProperties) {
  const Node answer = pr_answer({NodeBuilder("other").build(), pr_props()});
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    auto outcome = streamed ? read_props_response(pr_stream_of(answer), std::nullopt)
                            : read_props_response(pr_whole(answer), std::nullopt);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->hash, "h1");
    EXPECT_TRUE(outcome->delta_update);
    EXPECT_EQ(outcome->refresh, 600u);
    EXPECT_EQ(outcome->props, (std::vector<PropEntry>{{5, "on"}, {7, "off"}}));
  }
  const auto filtered = read_props_response(pr_stream_of(answer), std::unordered_set<std::uint32_t>{7});
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ(filtered->props, (std::vector<PropEntry>{{7, "off"}}));
}

TEST(PropsResponseTest, AnErrorAnswerGivesTheIqErrorOfEveryRequest) {
  const auto error = pr_whole(
      pr_answer({NodeBuilder("error").attr("code", "429").attr("text", "rate-overlimit").build()}, "error"));
  const auto outcome = read_props_response(error, std::nullopt);
  ASSERT_FALSE(outcome.has_value());
  auto verdict = ferrule::request::parse_error_response(*error);
  ASSERT_FALSE(verdict.has_value());
  const IqError common = IqError::from_response_error(std::move(verdict).error(), error);
  EXPECT_EQ(outcome.error().kind(), common.kind());
  EXPECT_EQ(outcome.error().message(), common.message());
}

TEST(PropsResponseTest, UnreadableAnswersFailToParseWithTheirCause) {
  struct Case {
    const char* name;
    std::function<PropsOutcome()> read;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"no props child", [] { return read_props_response(pr_stream_of(pr_answer({})), std::nullopt); },
       "<props> child not found"},
      {"no node at all", [] { return read_props_response(NodePtr{}, std::nullopt); },
       "decoded response has no root node"},
      {"a bad config code is skipped, not fatal",
       [] {
         return read_props_response(
             pr_stream_of(pr_answer({NodeBuilder("props")
                                         .children({NodeBuilder("prop").attr("config_code", "x").build()})
                                         .build()})),
             std::nullopt);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = c.read();
    if (c.cause == nullptr) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_TRUE(outcome->props.empty());
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), IqError::Kind::ParseError);
    EXPECT_EQ(outcome.error().message(), "failed to parse IQ response");
    ASSERT_NE(outcome.error().general_error(), nullptr);
    EXPECT_THAT(outcome.error().general_error()->chain_text(), HasSubstr(c.cause));
  }
}

TEST(PropsResponseTest, TheHandlerSendsItsOneResultOrClosesTheChannelEmpty) {
  boost::asio::io_context io;
  {
    auto [sender, receiver] = ferrule::ferrobase::runtime::make_one_shot<PropsOutcome>(io.get_executor());
    auto handler = props_response_handler(std::nullopt, std::move(sender));
    handler(pr_stream_of(pr_answer({pr_props()})), false);
    auto delivered = receiver.take();
    ASSERT_TRUE(delivered.has_value());
    ASSERT_TRUE(delivered->has_value());
    EXPECT_EQ((*delivered)->props.size(), 2u);
  }
  {
    auto [sender, receiver] = ferrule::ferrobase::runtime::make_one_shot<PropsOutcome>(io.get_executor());
    { auto unused = props_response_handler(std::nullopt, std::move(sender)); }
    EXPECT_FALSE(receiver.take().has_value()) << "a request that ended unanswered closes the channel empty";
  }
  {
    auto [sender, receiver] = ferrule::ferrobase::runtime::make_one_shot<PropsOutcome>(io.get_executor());
    auto handler = props_response_handler(std::nullopt, std::move(sender));
    { auto gone = std::move(receiver); }
    handler(pr_stream_of(pr_answer({pr_props()})), false);  // nobody waits: dropped without a word
  }
}

}  // namespace
}  // namespace ferrule::client::iq_ops
