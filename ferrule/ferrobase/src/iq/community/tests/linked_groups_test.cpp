// A community's linked-group requests and the reading of their answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/community/linked_groups.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::community {
namespace {

using binary::Node;
using groups::JoinResponse;
using groups::testing::attr_of;
using groups::testing::element;
using groups::testing::group_jid;
using groups::testing::kids;

const std::vector<Node>& content_of(const InfoQuery& query) {
  static const std::vector<Node> kNone;
  if (!query.content || !std::holds_alternative<std::vector<Node>>(*query.content)) return kNone;
  return std::get<std::vector<Node>>(*query.content);
}

TEST(LinkedGroupsTest, LinkRequestListsGroupsAndMarksHiddenOnes) {
  const auto community = group_jid("c-1");
  const std::vector<GroupToLink> groups = {{.group = group_jid("g-1"), .hidden = false},
                                           {.group = group_jid("g-2"), .hidden = true}};
  const auto query = build_link_groups_iq(community, groups);
  EXPECT_EQ(query.namespace_, "w:g2");
  EXPECT_EQ(query.type, IqType::Set);
  EXPECT_EQ(query.to, community);
  ASSERT_EQ(content_of(query).size(), 1u);
  const auto& links = content_of(query)[0];
  EXPECT_EQ(std::string_view(links.tag), "links");
  ASSERT_EQ(kids(links).size(), 1u);
  const auto& link = kids(links)[0];
  EXPECT_EQ(attr_of(link, "link_type"), "sub_group");
  ASSERT_EQ(kids(link).size(), 2u);
  EXPECT_EQ(attr_of(kids(link)[0], "jid"), group_jid("g-1").to_string());
  EXPECT_FALSE(kids(link)[0].content.has_value());
  ASSERT_EQ(kids(kids(link)[1]).size(), 1u);
  EXPECT_EQ(std::string_view(kids(kids(link)[1])[0].tag), "hidden_group");
}

TEST(LinkedGroupsTest, LinkAnswerGivesPerGroupErrorCodes) {
  const auto answer = element(
      "iq", {},
      std::vector<Node>{element(
          "links", {},
          std::vector<Node>{element("link", {{"link_type", "sub_group"}},
                                    std::vector<Node>{element("group", {{"jid", group_jid("1").to_string()}}),
                                                      element("group", {{"jid", group_jid("2").to_string()}, {"error", "406"}}),
                                                      element("other"),
                                                      element("group", {{"jid", group_jid("3").to_string()}, {"error", "-1"}}),
                                                      element("group", {{"jid", group_jid("4").to_string()}, {"error", "4294967296"}}),
                                                      element("group", {{"jid", group_jid("5").to_string()}, {"error", "+4294967295"}})})})});
  const auto results = parse_link_groups_response(answer.as_ref());
  ASSERT_TRUE(results.has_value()) << results.error().message();
  const std::vector<LinkedGroupResult> expected = {{group_jid("1"), std::nullopt},
                                                   {group_jid("2"), 406u},
                                                   {group_jid("3"), std::nullopt},
                                                   {group_jid("4"), std::nullopt},
                                                   {group_jid("5"), 4294967295u}};
  EXPECT_EQ(*results, expected);
}

TEST(LinkedGroupsTest, LinkAnswerFailures) {
  struct Case {
    const char* name;
    Node answer;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"no links", element("iq"), "<links> child not found"});
  cases.push_back({"no link", element("iq", {}, std::vector<Node>{element("links")}), "<link> child not found"});
  cases.push_back({"group without jid",
                   element("iq", {}, std::vector<Node>{element("links", {}, std::vector<Node>{element("link", {}, std::vector<Node>{element("group")})})}),
                   "missing required attribute jid"});
  for (const auto& c : cases) {
    const auto result = parse_link_groups_response(c.answer.as_ref());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
  const auto bad_jid = element(
      "iq", {}, std::vector<Node>{element("links", {}, std::vector<Node>{element("link", {}, std::vector<Node>{element("group", {{"jid", "a@b@c"}})})})});
  const auto failed = parse_link_groups_response(bad_jid.as_ref());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().jid_cause(), nullptr);

  const auto empty_link = element("iq", {}, std::vector<Node>{element("links", {}, std::vector<Node>{element("link")})});
  const auto none = parse_link_groups_response(empty_link.as_ref());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(LinkedGroupsTest, QueryLinkedRequestAndAnswer) {
  const auto community = group_jid("c-2");
  const auto subgroup = group_jid("s-2");
  const auto query = build_query_linked_iq(community, subgroup);
  EXPECT_EQ(query.type, IqType::Get);
  EXPECT_EQ(query.to, community);
  ASSERT_EQ(content_of(query).size(), 1u);
  EXPECT_EQ(std::string_view(content_of(query)[0].tag), "query_linked");
  EXPECT_EQ(std::string_view(content_of(query)[0].attrs[0].key), "type");
  EXPECT_EQ(attr_of(content_of(query)[0], "type"), "sub_group");
  EXPECT_EQ(attr_of(content_of(query)[0], "jid"), subgroup.to_string());

  const auto answer = element("iq", {}, std::vector<Node>{element("linked_group", {}, std::vector<Node>{element("group", {{"id", "s-2"}, {"subject", "Sub"}})})});
  const auto metadata = parse_query_linked_response(answer.as_ref());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  EXPECT_EQ(metadata->id, subgroup);
  EXPECT_EQ(metadata->subject, "Sub");

  EXPECT_EQ(parse_query_linked_response(element("iq").as_ref()).error().message(), "<linked_group> child not found");
  EXPECT_EQ(parse_query_linked_response(element("iq", {}, std::vector<Node>{element("linked_group")}).as_ref()).error().message(),
            "<group> child not found");
  const auto malformed = element("iq", {}, std::vector<Node>{element("linked_group", {}, std::vector<Node>{element("group")})});
  EXPECT_EQ(parse_query_linked_response(malformed.as_ref()).error().message(), "missing required attribute id");
}

TEST(LinkedGroupsTest, JoinLinkedGroupAnswers) {
  const auto community = group_jid("c-3");
  const auto subgroup = group_jid("s-3");
  const auto query = build_join_linked_group_iq(community, subgroup);
  EXPECT_EQ(query.type, IqType::Set);
  EXPECT_EQ(query.to, community);
  ASSERT_EQ(content_of(query).size(), 1u);
  EXPECT_EQ(std::string_view(content_of(query)[0].tag), "join_linked_group");
  EXPECT_EQ(attr_of(content_of(query)[0], "jid"), subgroup.to_string());

  const JoinResponse requested{.kind = JoinResponse::Kind::Joined, .jid = subgroup};
  EXPECT_EQ(parse_join_linked_group_response(subgroup, element("iq").as_ref()), requested);
  EXPECT_EQ(parse_join_linked_group_response(subgroup, element("iq", {}, std::vector<Node>{}).as_ref()), requested);

  const auto by_id = element("iq", {}, std::vector<Node>{element("linked_group", {}, std::vector<Node>{element("group", {{"id", "other-1"}})})});
  EXPECT_EQ(parse_join_linked_group_response(subgroup, by_id.as_ref()),
            (JoinResponse{.kind = JoinResponse::Kind::Joined, .jid = group_jid("other-1")}));

  // Two groups inside: read as a plain join answer, which finds no outcome.
  const auto two = element("iq", {}, std::vector<Node>{element("linked_group", {}, std::vector<Node>{element("group", {{"id", "a"}}), element("group", {{"id", "b"}})})});
  const auto failed = parse_join_linked_group_response(subgroup, two.as_ref());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "expected <group>, <community>, or <membership_approval_request> in join response");

  const auto pending = element("iq", {}, std::vector<Node>{element("membership_approval_request", {{"jid", community.to_string()}})});
  EXPECT_EQ(parse_join_linked_group_response(subgroup, pending.as_ref()),
            (JoinResponse{.kind = JoinResponse::Kind::PendingApproval, .jid = community}));
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::community
