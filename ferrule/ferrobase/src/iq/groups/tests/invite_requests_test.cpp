// Invite-code look-ups and joins, and private invitations.
#include "ferrule/ferrobase/src/iq/groups/invite_requests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using testing::element;
using testing::group_jid;
using testing::pn_jid;

std::vector<std::pair<std::string, std::string>> invite_attrs(const Node& node) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : node.attrs) out.emplace_back(std::string_view(item.key), item.value.to_string());
  return out;
}

const Node& invite_only_child(const InfoQuery& iq) {
  const auto& children = std::get<std::vector<Node>>(*iq.content);
  EXPECT_EQ(children.size(), 1u);
  return children.front();
}

TEST(InviteRequestsTest, LookupAndJoinDifferOnlyInTheirType) {
  const auto lookup = build_invite_info_iq(" AbC12 ");
  const auto join = build_join_by_code_iq(" AbC12 ");
  EXPECT_EQ(lookup.type, IqType::Get);
  EXPECT_EQ(join.type, IqType::Set);
  for (const auto* iq : {&lookup, &join}) {
    EXPECT_EQ(iq->namespace_, "w:g2");
    EXPECT_EQ(iq->to, group_server_jid());
    const auto& invite = invite_only_child(*iq);
    EXPECT_EQ(invite.tag.view(), "invite");
    EXPECT_EQ(invite_attrs(invite), (std::vector<std::pair<std::string, std::string>>{{"code", " AbC12 "}}));
    EXPECT_FALSE(invite.content.has_value());
  }
}

TEST(InviteRequestsTest, AcceptWritesCodeSignedExpirationAndAdmin) {
  const auto group = group_jid("1203-1");
  const auto admin = pn_jid("15550001");
  for (const auto& [expiration, text] :
       std::vector<std::pair<std::int64_t, std::string>>{{1700000000, "1700000000"}, {-5, "-5"}, {0, "0"}}) {
    const auto iq = build_accept_invite_iq(
        GroupInviteAccept{.code = "c0de", .group = group, .admin = admin, .expiration = expiration});
    EXPECT_EQ(iq.type, IqType::Set);
    EXPECT_EQ(iq.namespace_, "w:g2");
    EXPECT_EQ(iq.to, group);
    const auto& accept = invite_only_child(iq);
    EXPECT_EQ(accept.tag.view(), "accept");
    EXPECT_EQ(invite_attrs(accept),
              (std::vector<std::pair<std::string, std::string>>{
                  {"code", "c0de"}, {"expiration", text}, {"admin", admin.to_string()}}));
  }
}

TEST(InviteRequestsTest, LookupAnswerPrefersGroupOverAnEarlierCommunity) {
  const auto answer = element(
      "iq", {{"type", "result"}},
      std::vector<Node>{element("community", {{"id", "1203-9"}}), element("group", {{"id", "1203-4567"}})});
  const auto metadata = parse_invite_info_response(answer);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  EXPECT_EQ(metadata->id, group_jid("1203-4567"));

  const auto community_only =
      element("iq", {{"type", "result"}}, std::vector<Node>{element("community", {{"id", "1203-9"}})});
  const auto community = parse_invite_info_response(community_only);
  ASSERT_TRUE(community.has_value()) << community.error().message();
  EXPECT_EQ(community->id, group_jid("1203-9"));
}

TEST(InviteRequestsTest, LookupAnswerFailures) {
  struct Case {
    const char* name;
    Node answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", element("iq"), "missing group or community invite result"},
      {"other children", element("iq", {}, std::vector<Node>{element("note")}),
       "missing group or community invite result"},
      {"malformed group", element("iq", {}, std::vector<Node>{element("group")}),
       "missing required attribute id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_invite_info_response(c.answer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.text);
  }
}

TEST(InviteRequestsTest, EmptyAcceptAnswerJoinsTheInvitationsGroupButAJoinByCodeFails) {
  const GroupInviteAccept invite{
      .code = "c", .group = group_jid("1203-1"), .admin = pn_jid("1"), .expiration = 1};
  const auto empty = element("iq", {{"type", "result"}});
  const auto joined = parse_accept_invite_response(invite, empty);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, (JoinResponse{.kind = JoinResponse::Kind::Joined, .jid = invite.group}));
  EXPECT_FALSE(parse_join_response(empty.as_ref()).has_value());

  const auto pending =
      element("iq", {{"type", "result"}},
              std::vector<Node>{element("membership_approval_request", {{"jid", "1203-2@g.zaravuzu.net"}})});
  const auto waiting = parse_accept_invite_response(invite, pending);
  ASSERT_TRUE(waiting.has_value()) << waiting.error().message();
  EXPECT_EQ(*waiting,
            (JoinResponse{.kind = JoinResponse::Kind::PendingApproval, .jid = group_jid("1203-2")}));

  const auto unexpected = element("iq", {{"type", "result"}}, std::vector<Node>{element("note")});
  const auto refused = parse_accept_invite_response(invite, unexpected);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "expected <group>, <community>, or <membership_approval_request> in join response");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
