// The answer to a creation, completed from what the creation asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/create_result.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::Node;

using testing::element;
using testing::group_jid;

Node reply_with(Node created) { return element("iq", {{"type", "result"}}, std::vector<Node>{std::move(created)}); }

TEST(CreateResultTest, ReadsGroupOrCommunityAndRefusesAnythingElse) {
  const auto community = parse_create_result({}, reply_with(element("community", {{"id", "c-1"}})).as_ref());
  ASSERT_TRUE(community.has_value()) << community.error().message();
  EXPECT_EQ(community->id, group_jid("c-1"));

  const auto other = parse_create_result({}, reply_with(element("status", {{"id", "1"}})).as_ref());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "missing group or community create result");

  const auto no_children = parse_create_result({}, element("iq").as_ref());
  ASSERT_FALSE(no_children.has_value());
  EXPECT_EQ(no_children.error().message(), "missing group or community create result");

  const auto malformed = parse_create_result({}, reply_with(element("group", {{"id", "1"}, {"size", "x"}})).as_ref());
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().message(), "invalid 'size' attribute 'x': invalid digit found in string");
}

TEST(CreateResultTest, CommunityFlagsAreFilledOnlyForAnUnlinkedParent) {
  struct Case {
    const char* name;
    GroupCreateOptions options;
    Node created;
    bool is_parent;
    bool closed;
    bool allow_sub_groups;
  };
  const auto parent = group_jid("p-1");
  std::vector<Case> cases;
  cases.push_back({"community asked, answer silent",
                   GroupCreateOptions{.is_parent = true, .closed = true, .allow_non_admin_sub_group_creation = true},
                   element("group", {{"id", "1"}}), true, true, true});
  cases.push_back({"answer names a linked parent",
                   GroupCreateOptions{.is_parent = true, .closed = true},
                   element("group", {{"id", "1"}}, std::vector<Node>{element("linked_parent", {{"jid", parent.to_string()}})}),
                   false, false, false});
  cases.push_back({"options name a linked parent",
                   GroupCreateOptions{.linked_parent = parent, .is_parent = true, .closed = true},
                   element("group", {{"id", "1"}}), false, false, false});
  cases.push_back({"server reports closed although not asked",
                   GroupCreateOptions{.is_parent = true},
                   element("group", {{"id", "1"}}, std::vector<Node>{element("parent", {{"default_membership_approval_mode", "request_required"}})}),
                   true, true, false});
  cases.push_back({"plain group", GroupCreateOptions{.closed = true}, element("group", {{"id", "1"}}), false, false, false});
  for (const auto& c : cases) {
    const auto result = parse_create_result(c.options, reply_with(c.created).as_ref());
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(result->is_parent, c.is_parent) << c.name;
    EXPECT_EQ(result->closed, c.closed) << c.name;
    EXPECT_EQ(result->allow_non_admin_sub_group_creation, c.allow_sub_groups) << c.name;
  }
}

TEST(CreateResultTest, HiddenIsKeptForEveryKindButLinkedParentAndGeneralChatAreNotCopied) {
  const auto parent = group_jid("p-2");
  const GroupCreateOptions options{.linked_parent = parent, .create_general_chat = true, .hidden_group = true};
  const auto result = parse_create_result(options, reply_with(element("group", {{"id", "1"}})).as_ref());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->hidden_group);
  EXPECT_EQ(result->linked_parent, std::nullopt);
  EXPECT_FALSE(result->general_chat);

  const auto reported = parse_create_result({}, reply_with(element("group", {{"id", "1"}}, std::vector<Node>{element("hidden_group")})).as_ref());
  ASSERT_TRUE(reported.has_value());
  EXPECT_TRUE(reported->hidden_group);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
