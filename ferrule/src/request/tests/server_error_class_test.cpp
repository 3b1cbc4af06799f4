// Tests of the server error classes: which code and text give which class,
// and the search for the server's answer along an error's chain of causes.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/request/iq_response_error.h"
#include "ferrule/src/request/server_error_class.h"

namespace ferrule::request {
namespace {

using ferrule::ferrobase::support::GeneralError;

std::shared_ptr<const Node> sec_error_answer() {
  return std::make_shared<const Node>(ferrule::ferrobase::binary::NodeBuilder("iq").attr("type", "error").build());
}

TEST(ServerErrorClassTest, CodeAndTextGiveTheClass) {
  const struct {
    std::uint16_t code;
    std::string text;
    std::optional<ServerErrorClass> expected;
  } cases[] = {
      {400, "", ServerErrorClass::bad_request()},
      {400, "bad-request", ServerErrorClass::bad_request()},
      {403, "forbidden", ServerErrorClass::forbidden()},
      {429, "rate-overlimit", ServerErrorClass::rate_overlimit()},
      {429, "", ServerErrorClass::rate_overlimit()},
      {429, "slow down", std::nullopt},
      {429, "Rate-Overlimit", std::nullopt},
      {452, "feature-not-available", ServerErrorClass::feature_not_available()},
      {500, "", ServerErrorClass::internal_server_error()},
      {500, "forbidden", std::nullopt},
      {404, "item-not-found", ServerErrorClass::other(404)},
      {404, "", ServerErrorClass::other(404)},
      {406, "anything", ServerErrorClass::other(406)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " '" + c.text + "'");
    const auto direct = GeneralError::from(ServerErrorCode{c.code, c.text, std::nullopt, std::nullopt});
    EXPECT_EQ(classify_server_error(direct), c.expected);
  }
  EXPECT_EQ(ServerErrorClass::other(404).code(), 404);
  EXPECT_EQ(ServerErrorClass::rate_overlimit().canonical_text(), "rate-overlimit");
  EXPECT_EQ(ServerErrorClass::other(1).canonical_text(), "");
}

TEST(ServerErrorClassTest, EachCarrierIsFoundDeepInTheChain) {
  const ServerErrorCode limit{429, "rate-overlimit", std::nullopt, 30};
  const GeneralError carriers[] = {
      GeneralError::from(limit),
      GeneralError::from(IqWaitError::server_error(limit)),
      GeneralError::from(IqError::server_error(limit, sec_error_answer())),
      GeneralError::from(IqError::unclassified(IqWaitError::server_error(limit))),
  };
  for (const auto& carrier : carriers) {
    SCOPED_TRACE(carrier.debug());
    // Three causes deep.
    const auto wrapped = GeneralError::context(
        "pairing failed", GeneralError::context("request failed", GeneralError::context("send failed", carrier)));
    EXPECT_EQ(classify_server_error(wrapped), ServerErrorClass::rate_overlimit());
    EXPECT_FALSE(error_is_406(&wrapped.head()));
  }
}

TEST(ServerErrorClassTest, OtherErrorsAreSkippedAndAChainWithoutOneGivesNothing) {
  // A time-out is no server error: the search goes on with what follows it.
  const auto after_timeout = GeneralError::context(
      "outer", GeneralError::context("timed out", IqError::timeout()));
  EXPECT_EQ(classify_server_error(after_timeout), std::nullopt);
  EXPECT_EQ(classify_server_error(GeneralError::msg("plain")), std::nullopt);
  EXPECT_EQ(classify_server_error(nullptr), std::nullopt);
  EXPECT_FALSE(error_is_406(nullptr));

  // A wait error that is no server error, with a server error as its
  // cause further down: the first server error counts.
  const auto deeper = GeneralError::context(
      "a", GeneralError::context("b", GeneralError::from(ServerErrorCode{406, "", std::nullopt, std::nullopt})));
  EXPECT_TRUE(error_is_406(&deeper.head()));
  EXPECT_EQ(classify_server_error(deeper), ServerErrorClass::other(406));

  // The first server error decides, even when a later one would be 406.
  const auto first_wins = GeneralError::context(
      "x", GeneralError::from(IqError::unclassified(IqWaitError::server_error({500, "", std::nullopt, std::nullopt}))));
  EXPECT_FALSE(error_is_406(&first_wins.head()));
}

}  // namespace
}  // namespace ferrule::request
