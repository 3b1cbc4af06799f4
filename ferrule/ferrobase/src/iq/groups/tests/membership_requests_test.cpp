// Deciding join requests: the value's two constructors and the request
// each one builds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/membership_requests.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using testing::group_jid;
using testing::lid_jid;
using testing::pn_jid;

TEST(MembershipRequestsTest, ApproveAndRejectDifferOnlyInTheChild) {
  const std::vector<Jid> people{pn_jid("15550001"), lid_jid("42")};
  const auto approve = MembershipRequestsAction::approve(group_jid("120363"), people);
  const auto reject = MembershipRequestsAction::reject(group_jid("120363"), people);
  EXPECT_TRUE(approve.approve_requests);
  EXPECT_FALSE(reject.approve_requests);
  EXPECT_EQ(approve.participants, people);
  EXPECT_EQ(reject.participants, people);

  for (const auto& [action, child] : {std::pair{approve, "approve"}, std::pair{reject, "reject"}}) {
    SCOPED_TRACE(child);
    const auto query = membership_requests_action(action);
    EXPECT_EQ(query.namespace_, "w:g2");
    EXPECT_EQ(query.type, IqType::Set);
    EXPECT_EQ(query.to, group_jid("120363"));
    const auto& node = std::get<std::vector<Node>>(*query.content).at(0);
    EXPECT_EQ(std::string_view(node.tag), "membership_requests_action");
    ASSERT_EQ(node.children()->size(), 1u);
    const auto& decision = node.children()->at(0);
    EXPECT_EQ(std::string_view(decision.tag), child);
    ASSERT_EQ(decision.children()->size(), 2u);
    EXPECT_EQ(decision.children()->at(0).as_ref().attr("jid")->to_jid(), people[0]);
    EXPECT_EQ(decision.children()->at(1).as_ref().attr("jid")->to_jid(), people[1]);
  }
}

TEST(MembershipRequestsTest, EmptyDecisionStillCarriesAnEmptyChildList) {
  const auto query = membership_requests_action(MembershipRequestsAction::approve(group_jid("1"), {}));
  const auto& decision = std::get<std::vector<Node>>(*query.content).at(0).children()->at(0);
  ASSERT_NE(decision.children(), nullptr);
  EXPECT_TRUE(decision.children()->empty());
}

Node membership_answer(std::vector<Node> requests) {
  return testing::element("iq", {{"type", "result"}},
                          std::vector<Node>{testing::element("membership_approval_requests", {}, std::move(requests))});
}

TEST(MembershipRequestsTest, RequestListKeepsOrderAndReadsTimesLeniently) {
  const auto a = pn_jid("15550001");
  struct Case {
    std::string_view time;
    std::optional<std::uint64_t> expected;
  };
  for (const auto& c : {Case{"+17", 17}, Case{"17", 17}, Case{"-1", std::nullopt}, Case{"17a", std::nullopt},
                        Case{"", std::nullopt}, Case{"+", std::nullopt},
                        Case{"99999999999999999999", std::nullopt}}) {
    SCOPED_TRACE(c.time);
    const auto answer = membership_answer(
        {testing::element("membership_approval_request", {{"jid", a.to_string()}, {"request_time", c.time}}),
         testing::element("note"), testing::element("membership_approval_request", {{"jid", "42@lid"}})});
    const auto read = parse_membership_requests(answer);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, (std::vector<MembershipRequest>{{.jid = a, .request_time = c.expected},
                                                     {.jid = lid_jid("42"), .request_time = std::nullopt}}));
  }
  const auto empty = parse_membership_requests(membership_answer({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(MembershipRequestsTest, RequestListFailures) {
  struct Case {
    const char* name;
    Node answer;
    std::string text;
  };
  std::vector<Node> too_many(kMaxMembershipRequests + 1,
                             testing::element("membership_approval_request", {{"jid", "1@lid"}}));
  const std::vector<Case> cases = {
      {"no wrapper", testing::element("iq"), "missing membership_approval_requests"},
      {"missing jid",
       membership_answer({testing::element("membership_approval_request", {{"jid", "1@lid"}}),
                          testing::element("membership_approval_request")}),
       "missing required attribute jid"},
      {"bad jid", membership_answer({testing::element("membership_approval_request", {{"jid", "a@b@c"}})}),
       "invalid jid in membership request: " + Jid::parse("a@b@c").error().message()},
      {"too many", membership_answer(std::move(too_many)), "more than 20000 membership requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_membership_requests(c.answer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.text);
  }
}

TEST(MembershipRequestsTest, ActionAnswerReadsTheDecidedChild) {
  const auto approve = MembershipRequestsAction::approve(group_jid("1"), {});
  const auto reject = MembershipRequestsAction::reject(group_jid("1"), {});
  auto answer_with = [](std::optional<Node> decision) {
    std::vector<Node> inner;
    if (decision) inner.push_back(std::move(*decision));
    return testing::element("iq", {}, std::vector<Node>{testing::element("membership_requests_action", {}, std::move(inner))});
  };
  const auto empty_approve = parse_membership_action_response(approve, answer_with(testing::element("approve")));
  ASSERT_TRUE(empty_approve.has_value());
  EXPECT_TRUE(empty_approve->empty());

  const auto two = answer_with(testing::element(
      "reject", {},
      std::vector<Node>{testing::element("participant", {{"jid", pn_jid("1").to_string()}}), testing::element("note"),
                        testing::element("participant", {{"jid", lid_jid("2").to_string()}, {"error", "404"}})}));
  const auto rejected = parse_membership_action_response(reject, two);
  ASSERT_TRUE(rejected.has_value()) << rejected.error().message();
  ASSERT_EQ(rejected->size(), 2u);
  EXPECT_EQ(rejected->at(0).jid, pn_jid("1"));
  EXPECT_EQ(rejected->at(1).jid, lid_jid("2"));

  struct Case {
    const char* name;
    const MembershipRequestsAction* action;
    Node answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no wrapper", &approve, testing::element("iq"), "<membership_requests_action> child not found"},
      {"reject answer to an approval", &approve, two, "<approve> child not found"},
      {"approve answer to a rejection", &reject, answer_with(testing::element("approve")), "<reject> child not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_membership_action_response(*c.action, c.answer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.text);
  }
  const auto demoted = parse_demote_response(testing::element("iq", {}, std::vector<Node>{testing::element("demote")}).as_ref());
  ASSERT_TRUE(demoted.has_value());
  EXPECT_TRUE(demoted->empty());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
