// Group list entries, the list element, and the participating answer that
// finds them in its groups and communities parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_summary.h"
#include "ferrule/ferrobase/src/iq/groups/participating.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using testing::element;
using testing::group_jid;

std::string error_of(const GroupResult<std::vector<GroupSummary>>& result) {
  EXPECT_FALSE(result.has_value()) << "parsed although malformed";
  return result ? std::string() : result.error().message();
}

TEST(GroupSummaryTest, EntryFieldsFromAttributesAndChildren) {
  const auto parent = group_jid("77-1");
  const auto entry = element("group", {{"id", "10-1"}, {"subject", "S"}, {"size", "+12"}},
                             std::vector<Node>{element("parent"), element("general_chat"),
                                               element("linked_parent", {{"jid", parent.to_string()}})});
  const auto summary = parse_group_summary(entry.as_ref());
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(*summary, (GroupSummary{.id = group_jid("10-1"),
                                    .subject = "S",
                                    .size = 12u,
                                    .is_parent = true,
                                    .linked_parent = parent,
                                    .default_sub_group = false,
                                    .general_chat = true}));
}

TEST(GroupSummaryTest, ListKeepsItsOwnEntriesInOrder) {
  const auto groups = element("groups", {}, std::vector<Node>{element("group", {{"id", "1"}}),
                                                              element("community", {{"id", "2"}}),
                                                              element("group", {{"id", "3"}})});
  const auto list = parse_group_list(groups.as_ref());
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, group_jid("1"));
  EXPECT_EQ((*list)[1].id, group_jid("3"));

  const auto communities = element("communities", {}, std::vector<Node>{element("community", {{"id", "5"}}),
                                                                        element("community", {{"id", "6"}})});
  const auto two = parse_group_list(communities.as_ref());
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].id, group_jid("6"));

  const auto empty = parse_group_list(element("groups").as_ref());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(GroupSummaryTest, OneMalformedEntryFailsTheWholeList) {
  struct Case {
    const char* name;
    Node entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no id", element("group"), "missing required attribute id"},
      {"size 20000", element("group", {{"id", "1"}, {"size", "20000"}}), "'size' attribute exceeds 19999: 20000"},
      {"size malformed", element("group", {{"id", "1"}, {"size", "-3"}}),
       "invalid 'size' attribute '-3': invalid digit found in string"},
      {"linked parent without jid", element("group", {{"id", "1"}}, std::vector<Node>{element("linked_parent")}),
       "Missing required attribute: jid"},
  };
  for (const auto& c : cases) {
    const auto list = element("groups", {}, std::vector<Node>{element("group", {{"id", "9"}}), c.entry});
    EXPECT_EQ(error_of(parse_group_list(list.as_ref())), c.message) << c.name;
  }

  const auto bad_parent =
      element("groups", {}, std::vector<Node>{element("group", {{"id", "1"}}, std::vector<Node>{element("linked_parent", {{"jid", "a@b@c"}})})});
  const auto failed = parse_group_list(bad_parent.as_ref());
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().binary_cause(), nullptr);
  EXPECT_EQ(failed.error().binary_cause()->kind(), binary::BinaryError::Kind::Jid);

  const auto missing = element("groups", {}, std::vector<Node>{element("group", {{"id", "1"}}, std::vector<Node>{element("linked_parent")})});
  const auto missing_result = parse_group_list(missing.as_ref());
  ASSERT_FALSE(missing_result.has_value());
  ASSERT_NE(missing_result.error().binary_cause(), nullptr);
  EXPECT_EQ(missing_result.error().binary_cause()->kind(), binary::BinaryError::Kind::MissingAttr);
}

TEST(GroupSummaryTest, WrongTagsAreRefused) {
  EXPECT_EQ(error_of(parse_group_list(element("lists").as_ref())), "expected <groups> or <communities>, got <lists>");
  const auto entry = parse_group_summary(element("participant", {{"id", "1"}}).as_ref());
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), "expected <group> or <community>, got <participant>");
}

TEST(ParticipatingTest, RequestGoesToTheGroupServerWithAnEmptyList) {
  const auto query = build_participating_iq();
  EXPECT_EQ(query.namespace_, "w:g2");
  EXPECT_EQ(query.type, IqType::Get);
  EXPECT_EQ(query.to, (Jid{.user = {}, .server = binary::JidServer::Group}));
  const auto& children = std::get<std::vector<Node>>(*query.content);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(std::string_view(children[0].tag), "participating");
  ASSERT_NE(children[0].children(), nullptr);
  EXPECT_TRUE(children[0].children()->empty());
}

TEST(ParticipatingTest, GroupsThenCommunitiesMarkedAsParents) {
  const auto answer = element(
      "iq", {}, std::vector<Node>{element("communities", {}, std::vector<Node>{element("community", {{"id", "c1"}})}),
                                  element("groups", {}, std::vector<Node>{element("group", {{"id", "g1"}}),
                                                                          element("group", {{"id", "g2"}}, std::vector<Node>{element("parent")})})});
  const auto list = parse_participating_response(answer.as_ref());
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, group_jid("g1"));
  EXPECT_FALSE((*list)[0].is_parent);
  EXPECT_TRUE((*list)[1].is_parent);
  EXPECT_EQ((*list)[2].id, group_jid("c1"));
  EXPECT_TRUE((*list)[2].is_parent);
}

TEST(ParticipatingTest, PartsFoundAsContainerOrDirectItems) {
  const auto itself = element("groups", {}, std::vector<Node>{element("group", {{"id", "g1"}})});
  const auto groups_only = parse_participating_response(itself.as_ref());
  ASSERT_TRUE(groups_only.has_value()) << groups_only.error().message();
  ASSERT_EQ(groups_only->size(), 1u);
  EXPECT_FALSE((*groups_only)[0].is_parent);

  const auto direct = element("iq", {}, std::vector<Node>{element("community", {{"id", "c1"}}), element("community", {{"id", "c2"}})});
  const auto communities = parse_participating_response(direct.as_ref());
  ASSERT_TRUE(communities.has_value()) << communities.error().message();
  ASSERT_EQ(communities->size(), 2u);
  EXPECT_TRUE((*communities)[0].is_parent);

  const auto empty_container = element("iq", {}, std::vector<Node>{element("groups")});
  const auto none = parse_participating_response(empty_container.as_ref());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(ParticipatingTest, NeitherPartOrAMalformedEntryFails) {
  EXPECT_EQ(error_of(parse_participating_response(element("iq", {}, std::vector<Node>{element("other")}).as_ref())),
            "missing <communities> or direct <community> participating result");
  EXPECT_EQ(error_of(parse_participating_response(element("iq").as_ref())),
            "missing <communities> or direct <community> participating result");
  const auto bad_community = element(
      "iq", {}, std::vector<Node>{element("groups", {}, std::vector<Node>{element("group", {{"id", "g1"}})}),
                                  element("communities", {}, std::vector<Node>{element("community")})});
  EXPECT_EQ(error_of(parse_participating_response(bad_community.as_ref())), "missing required attribute id");
}

TEST(ParticipatingTest, InviteLinkFromTheCode) {
  const auto answer = element("iq", {}, std::vector<Node>{element("invite", {{"code", "AbC123"}})});
  const auto link = parse_invite_response(answer.as_ref());
  ASSERT_TRUE(link.has_value());
  ASSERT_TRUE(link->starts_with(kGroupInviteLinkPrefix)) << *link;
  EXPECT_EQ(link->substr(kGroupInviteLinkPrefix.size()), "AbC123");
  EXPECT_TRUE(kGroupInviteLinkPrefix.starts_with("https://"));
  EXPECT_TRUE(kGroupInviteLinkPrefix.ends_with("/"));

  const auto no_invite = parse_invite_response(element("iq").as_ref());
  ASSERT_FALSE(no_invite.has_value());
  EXPECT_EQ(no_invite.error().message(), "<invite> child not found");
  const auto no_code = parse_invite_response(element("iq", {}, std::vector<Node>{element("invite")}).as_ref());
  ASSERT_FALSE(no_code.has_value());
  EXPECT_EQ(no_code.error().message(), "missing required attribute code");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
