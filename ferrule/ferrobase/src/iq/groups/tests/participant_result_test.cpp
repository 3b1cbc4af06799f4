// The per-member results of a participant change and their add requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/participant_result.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::Node;

using testing::element;
using testing::lid_jid;
using testing::pn_jid;

Node answer_with(std::string_view tag, std::vector<Node> participants) {
  return element("iq", {{"type", "result"}}, std::vector<Node>{element(tag, {}, std::move(participants))});
}

TEST(ParticipantResultTest, ResultsKeepTheServerErrorAndTheAddRequest) {
  const auto answer = answer_with(
      "add", {element("participant", {{"jid", lid_jid("1").to_string()}, {"error", "403"}, {"phone_number", "not@a@jid"}},
                      std::vector<Node>{element("add_request", {{"code", "Xy"}, {"expiration", "+1700000000"}})}),
              element("other", {{"jid", "ignored"}}),
              element("participant", {{"jid", pn_jid("2").to_string()}, {"type", "200"}, {"username", "u"},
                                      {"phone_number", pn_jid("3").to_string()}})});
  const auto results = parse_add_response(answer.as_ref());
  ASSERT_TRUE(results.has_value()) << results.error().message();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0], (ParticipantChangeResult{.jid = lid_jid("1"),
                                                    .type = std::nullopt,
                                                    .error = "403",
                                                    .phone_number = std::nullopt,
                                                    .username = std::nullopt,
                                                    .add_request = AddRequest{.code = "Xy", .expiration = 1700000000}}));
  EXPECT_EQ((*results)[1], (ParticipantChangeResult{.jid = pn_jid("2"),
                                                    .type = "200",
                                                    .error = std::nullopt,
                                                    .phone_number = pn_jid("3"),
                                                    .username = "u",
                                                    .add_request = std::nullopt}));
}

TEST(ParticipantResultTest, EachAnswerLooksForItsOwnTag) {
  const auto removed = answer_with("remove", {element("participant", {{"jid", pn_jid("1").to_string()}})});
  ASSERT_TRUE(parse_remove_response(removed.as_ref()).has_value());
  const auto promoted = parse_promote_response(removed.as_ref());
  ASSERT_FALSE(promoted.has_value());
  EXPECT_EQ(promoted.error().message(), "<promote> child not found");
  EXPECT_EQ(parse_add_response(removed.as_ref()).error().message(), "<add> child not found");
  EXPECT_EQ(parse_demote_response(element("iq").as_ref()).error().message(), "<demote> child not found");

  const auto empty = parse_promote_response(answer_with("promote", {}).as_ref());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ParticipantResultTest, MalformedMembersFailTheList) {
  const auto jid = pn_jid("1").to_string();
  struct Case {
    const char* name;
    Node participant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no jid", element("participant", {{"error", "403"}}), "participant missing required 'jid' attribute"},
      {"bad jid", element("participant", {{"jid", "x@y@z"}}), "participant missing required 'jid' attribute"},
      {"no code", element("participant", {{"jid", jid}}, std::vector<Node>{element("add_request", {{"expiration", "1"}})}),
       "<add_request> missing required 'code' attribute"},
      {"no expiration", element("participant", {{"jid", jid}}, std::vector<Node>{element("add_request", {{"code", "c"}})}),
       "<add_request> missing required 'expiration' attribute"},
      {"negative", element("participant", {{"jid", jid}}, std::vector<Node>{element("add_request", {{"code", "c"}, {"expiration", "-1"}})}),
       "<add_request> 'expiration' is not a u64: invalid digit found in string"},
      {"empty", element("participant", {{"jid", jid}}, std::vector<Node>{element("add_request", {{"code", "c"}, {"expiration", ""}})}),
       "<add_request> 'expiration' is not a u64: cannot parse integer from empty string"},
      {"overflow", element("participant", {{"jid", jid}}, std::vector<Node>{element("add_request", {{"code", "c"}, {"expiration", "18446744073709551616"}})}),
       "<add_request> 'expiration' is not a u64: number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    const auto answer = answer_with("add", {element("participant", {{"jid", jid}}), c.participant});
    const auto results = parse_add_response(answer.as_ref());
    ASSERT_FALSE(results.has_value()) << c.name;
    EXPECT_EQ(results.error().message(), c.message) << c.name;
  }
  const auto wrong = parse_participant_result(element("member", {{"jid", jid}}).as_ref());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "expected <participant>, got <member>");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
