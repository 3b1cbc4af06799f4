// Tests of the classification of IQ answers: a table of answers and the
// verdict each gets.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/request/parse_error_response.h"

namespace ferrule::request {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;

Node iq_of_type(std::optional<std::string> type, std::vector<Node> children = {}) {
  auto builder = NodeBuilder("iq").attr("id", "17.3-0");
  if (type) builder = std::move(builder).attr("type", *type);
  if (!children.empty()) builder = std::move(builder).children(std::move(children));
  return std::move(builder).build();
}

/// The attributes an <error> child may carry; absent ones are not written.
struct ErrorAttrs {
  std::optional<std::string> code;
  std::optional<std::string> text;
  std::optional<std::string> type;
  std::optional<std::string> backoff;
};

Node error_child(const ErrorAttrs& attrs) {
  auto builder = NodeBuilder("error");
  if (attrs.code) builder = std::move(builder).attr("code", *attrs.code);
  if (attrs.text) builder = std::move(builder).attr("text", *attrs.text);
  if (attrs.type) builder = std::move(builder).attr("type", *attrs.type);
  if (attrs.backoff) builder = std::move(builder).attr("backoff", *attrs.backoff);
  return std::move(builder).build();
}

TEST(ParseErrorResponse, ResultIsAccepted) { EXPECT_TRUE(parse_error_response(iq_of_type("result")).has_value()); }

TEST(ParseErrorResponse, DisconnectNodesAreDisconnectedWhateverTheirType) {
  for (const char* tag : {"stream:error", "xmlstreamend"}) {
    const Node node = NodeBuilder(tag).attr("type", "result").build();
    const auto verdict = parse_error_response(node);
    ASSERT_FALSE(verdict.has_value()) << tag;
    EXPECT_EQ(verdict.error().kind(), IqResponseError::Kind::Disconnected) << tag;
    ASSERT_NE(verdict.error().disconnect_node(), nullptr);
    EXPECT_EQ(*verdict.error().disconnect_node(), node) << "the whole node is kept";
  }
}

TEST(ParseErrorResponse, MissingOrOtherTypeIsUnexpected) {
  struct Case {
    std::optional<std::string> type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "received unexpected IQ response type: None"},
      {"get", "received unexpected IQ response type: Some(\"get\")"},
      {"set", "received unexpected IQ response type: Some(\"set\")"},
      {"Result", "received unexpected IQ response type: Some(\"Result\")"},
      {"", "received unexpected IQ response type: Some(\"\")"},
  };
  for (const auto& c : cases) {
    const auto verdict = parse_error_response(iq_of_type(c.type));
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().kind(), IqResponseError::Kind::UnexpectedResponseType);
    ASSERT_NE(verdict.error().got(), nullptr);
    EXPECT_EQ(*verdict.error().got(), c.type);
    EXPECT_EQ(verdict.error().message(), c.text);
  }
}

TEST(ParseErrorResponse, ServerErrorFieldsAreReadFromTheFirstErrorChild) {
  struct Case {
    std::string name;
    std::vector<Node> children;
    ServerErrorCode expected;
  };
  const std::vector<Case> cases = {
      {"rate limit with backoff",
       {error_child({.code = "429", .text = "rate-overlimit", .backoff = "60"})},
       {429, "rate-overlimit", std::nullopt, 60}},
      {"type and no backoff", {error_child({.code = "404", .text = "item-not-found", .type = "cancel"})},
       {404, "item-not-found", "cancel", std::nullopt}},
      {"no code", {error_child({.text = "bad"})}, {0, "bad", std::nullopt, std::nullopt}},
      {"code not a number", {error_child({.code = "4x9", .text = "t"})}, {0, "t", std::nullopt, std::nullopt}},
      {"code with plus sign", {error_child({.code = "+503"})}, {503, "", std::nullopt, std::nullopt}},
      {"code beyond 16 bits", {error_child({.code = "65965"})}, {0, "", std::nullopt, std::nullopt}},
      {"largest 16-bit code", {error_child({.code = "65535"})}, {65535, "", std::nullopt, std::nullopt}},
      {"negative code", {error_child({.code = "-1"})}, {0, "", std::nullopt, std::nullopt}},
      {"code beyond 64 bits", {error_child({.code = "99999999999999999999999"})}, {0, "", std::nullopt, std::nullopt}},
      {"backoff at the 32-bit limit", {error_child({.code = "1", .backoff = "4294967295"})},
       {1, "", std::nullopt, 4294967295u}},
      {"backoff beyond 32 bits", {error_child({.code = "1", .backoff = "4294967296"})},
       {1, "", std::nullopt, std::nullopt}},
      {"backoff not a number", {error_child({.code = "1", .backoff = "soon"})}, {1, "", std::nullopt, std::nullopt}},
      {"first error child wins",
       {NodeBuilder("other").build(), error_child({.code = "400"}), error_child({.code = "500"})},
       {400, "", std::nullopt, std::nullopt}},
      {"no error child", {NodeBuilder("other").attr("code", "400").build()},
       {0, "Malformed error response", std::nullopt, std::nullopt}},
      {"no children at all", {}, {0, "Malformed error response", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto verdict = parse_error_response(iq_of_type("error", c.children));
    ASSERT_FALSE(verdict.has_value()) << c.name;
    ASSERT_EQ(verdict.error().kind(), IqResponseError::Kind::ServerError) << c.name;
    EXPECT_EQ(*verdict.error().server_error(), c.expected) << c.name;
  }
}

TEST(ParseErrorResponse, UnsignedDecimalReader) {
  EXPECT_EQ(parse_unsigned_decimal("0"), 0u);
  EXPECT_EQ(parse_unsigned_decimal("+7"), 7u);
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "0x10", "18446744073709551616"}) {
    EXPECT_EQ(parse_unsigned_decimal(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace ferrule::request
