// Tests of typed requests run by execute_iq: fresh ids, answers read into
// values, reading failures as ParseError, and the stanzas of the feature
// requests that do not read their answer.
#include <string>
#include <vector>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/typed_requests.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

/// What a reader of a toy answer fails with.
struct ToyError {
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

/// Asks for a number; the answer carries it as <n v="..."/>.
struct NumberRequest {
  [[nodiscard]] InfoQuery build(std::string_view /*id*/) const {
    return ferrule::ferrobase::iq::new_get("test:number", ferrule::ferrobase::iq::server_jid(), std::nullopt);
  }
  [[nodiscard]] std::expected<int, ToyError> parse(const Node& answer) const {
    const auto* children = answer.children();
    if (children == nullptr || children->empty()) return std::unexpected(ToyError{"number answer missing <n> child"});
    const auto value = children->front().attr_str("v");
    if (!value) return std::unexpected(ToyError{"number answer missing 'v' attribute"});
    return std::stoi(value->str());
  }
};

using TypedRequestTest = ClientFixture;

TEST_F(TypedRequestTest, AnswerIsReadIntoTheRequestsValue) {
  auto result = start(execute_iq(client_, NumberRequest{}));
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  EXPECT_EQ(id_of(sink_->written[0]), "17.3-0");
  EXPECT_TRUE(client_->deliver_response(answer("17.3-0", "result", {NodeBuilder("n").attr("v", "42").build()})));
  settle();
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value()) << result->value().error().message();
  EXPECT_EQ(*result->value(), 42);
}

TEST_F(TypedRequestTest, AnswerWithoutTheDataFailsWithParseErrorCarryingTheReadersMessage) {
  auto result = start(execute_iq(client_, NumberRequest{}));
  settle();
  EXPECT_TRUE(client_->deliver_response(answer("17.3-0", "result", {NodeBuilder("n").build()})));
  settle();
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value());
  const auto& error = result->value().error();
  EXPECT_EQ(error.kind(), IqError::Kind::ParseError);
  EXPECT_EQ(error.message(), "failed to parse IQ response");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), "number answer missing 'v' attribute");
}

TEST_F(TypedRequestTest, RequestErrorsComeBackUnchanged) {
  auto result = start(execute_iq(client_, NumberRequest{}));
  settle();
  EXPECT_TRUE(client_->deliver_response(
      answer("17.3-0", "error", {NodeBuilder("error").attr("code", "403").attr("text", "forbidden").build()})));
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::ServerError);
}

TEST_F(TypedRequestTest, EveryTypedRequestTakesANewIdFromTheCounter) {
  auto first = start(execute_iq(client_, NumberRequest{}));
  auto second = start(execute_iq(client_, NumberRequest{}));
  settle();
  ASSERT_EQ(sink_->written.size(), 2u);
  EXPECT_EQ(id_of(sink_->written[0]), "17.3-0");
  EXPECT_EQ(id_of(sink_->written[1]), "17.3-1");
}

TEST_F(TypedRequestTest, RemovingAGroupDescriptionSendsDeleteAndNoBodyAndReadsNothing) {
  const Jid group{.user = ferrule::ferrobase::binary::CompactText("120363000000000001"), .server = JidServer::Group};
  auto result = start(execute_iq(client_, GroupDescriptionRequest{.group = group, .id = "desc-2", .previous_id = "desc-1"}));
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  const Node& request = sink_->written[0];
  EXPECT_EQ(request.attr_str("xmlns")->str(), "w:g2");
  EXPECT_EQ(request.attr_str("type")->str(), "set");
  const auto& description = request.children()->front();
  EXPECT_EQ(description.tag.view(), "description");
  EXPECT_EQ(description.attr_str("delete")->str(), "true");
  EXPECT_EQ(description.attr_str("prev")->str(), "desc-1");
  EXPECT_EQ(description.children(), nullptr) << "no <body> when removing";
  EXPECT_TRUE(client_->deliver_response(answer(id_of(request), "result", {NodeBuilder("anything").build()})));
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(result->value()) << "an answer that is not read cannot fail to parse";
}

TEST_F(TypedRequestTest, BlocklistUpdateWritesTheActionAndThePhoneNumberOnlyWhenKnown) {
  const Jid lid{.user = ferrule::ferrobase::binary::CompactText("98765"), .server = JidServer::Lid};
  const Jid pn{.user = ferrule::ferrobase::binary::CompactText("15551230002"), .server = JidServer::Pn};
  auto unblock = start(execute_iq(
      client_, BlocklistUpdateRequest{.change = {.jid = lid, .action = blocklist::BlocklistAction::Unblock, .pn_jid = pn}}));
  auto block = start(execute_iq(
      client_, BlocklistUpdateRequest{.change = {.jid = lid, .action = blocklist::BlocklistAction::Block, .pn_jid = {}}}));
  settle();
  ASSERT_EQ(sink_->written.size(), 2u);
  const auto& first = sink_->written[0].children()->front();
  EXPECT_EQ(first.attr_str("action")->str(), "unblock");
  EXPECT_TRUE(first.attr_str("pn_jid").has_value());
  const auto& second = sink_->written[1].children()->front();
  EXPECT_EQ(second.attr_str("action")->str(), "block");
  EXPECT_FALSE(second.attr_str("pn_jid").has_value());
}

}  // namespace
}  // namespace ferrule::client::test
