// The answer to a join: which child wins, and its "jid".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/join_response.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::Node;

using testing::element;
using testing::group_jid;

TEST(JoinResponseTest, GroupWinsOverCommunityThenApprovalRequest) {
  const auto g = group_jid("g-1");
  const auto c = group_jid("c-1");
  const auto answer = element("iq", {}, std::vector<Node>{element("community", {{"jid", c.to_string()}}),
                                                         element("group", {{"jid", g.to_string()}})});
  const auto joined = parse_join_response(answer.as_ref());
  ASSERT_TRUE(joined.has_value()) << joined.error().message();
  EXPECT_EQ(*joined, (JoinResponse{.kind = JoinResponse::Kind::Joined, .jid = g}));

  const auto pending = parse_join_response(
      element("iq", {}, std::vector<Node>{element("membership_approval_request", {{"jid", c.to_string()}})}).as_ref());
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, (JoinResponse{.kind = JoinResponse::Kind::PendingApproval, .jid = c}));
}

TEST(JoinResponseTest, FailuresNameTheirCause) {
  const auto missing = parse_join_response(
      element("iq", {}, std::vector<Node>{element("group"), element("community", {{"jid", group_jid("c").to_string()}})}).as_ref());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing required attribute jid");

  const auto invalid = parse_join_response(element("iq", {}, std::vector<Node>{element("group", {{"jid", "a@b@c"}})}).as_ref());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), GroupStanzaError::Kind::InvalidGroupJid);
  ASSERT_NE(invalid.error().jid_cause(), nullptr);
  EXPECT_EQ(invalid.error().message(), "invalid group jid: " + invalid.error().jid_cause()->to_string());

  for (const auto& answer : {element("iq"), element("iq", {}, std::vector<Node>{}),
                             element("iq", {}, std::vector<Node>{element("other")})}) {
    const auto none = parse_join_response(answer.as_ref());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "expected <group>, <community>, or <membership_approval_request> in join response");
  }
}

TEST(GroupJidTest, IdsWithoutAtAreGroupUsers) {
  const auto bare = group_jid_from_id("123-456");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, group_jid("123-456"));
  const auto full = group_jid_from_id(testing::pn_jid("42").to_string());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, testing::pn_jid("42"));
  const auto broken = group_jid_from_id("a@b@c");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), GroupStanzaError::Kind::Jid);
  ASSERT_NE(broken.error().jid_cause(), nullptr);
  EXPECT_EQ(broken.error().message(), broken.error().jid_cause()->to_string());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
