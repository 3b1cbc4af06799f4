// The classification of a community's groups into the announcement slot,
// the groups the account is in and the groups it can join.
#include "src/app/community_listing.h"

#include <gtest/gtest.h>

namespace orvo::app {
namespace {

constexpr std::string_view kClCommunity = "111@g.zaravuzu.net";

class CommunityListingTest : public ::testing::Test {
 protected:
  CommunityContext context() {
    return CommunityContext{.chat_rows = rows_,
                            .links = &links_,
                            .joining = &joining_,
                            .requested = &requested_,
                            .community = std::string(kClCommunity)};
  }

  std::vector<CommunityChatRow> rows_;
  std::unordered_map<std::string, CommunityLink> links_;
  std::unordered_set<std::string> joining_;
  std::unordered_set<std::string> requested_;
  CommunityListing listing_;
};

TEST_F(CommunityListingTest, RoleZeroIsNeitherListedNorRemembered) {
  auto ctx = context();
  listing_.classify_group(ctx, "a@g.zaravuzu.net", "A", std::nullopt, 0);
  EXPECT_EQ(listing_.in_count(), 0u);
  EXPECT_TRUE(listing_.joinable.empty());
  listing_.classify_group(ctx, "a@g.zaravuzu.net", "A again", 4, 2);
  ASSERT_EQ(listing_.joinable.size(), 1u) << "a later offer of the JID is classified";
  EXPECT_EQ(listing_.joinable[0], (CommunityGroupEntry{"a@g.zaravuzu.net", "A again", 4, 2, JoinState::Joinable}));
}

TEST_F(CommunityListingTest, TheFirstOfferWinsAndLockedChatsStayOut) {
  rows_ = {{"locked@g.zaravuzu.net", "Secret", true, false}};
  auto ctx = context();
  listing_.classify_group(ctx, "b@g.zaravuzu.net", "first", 10, 2);
  listing_.classify_group(ctx, "b@g.zaravuzu.net", "second", 20, 3);
  listing_.classify_group(ctx, "locked@g.zaravuzu.net", "L", std::nullopt, 2);
  listing_.classify_group(ctx, "locked@g.zaravuzu.net", "L", std::nullopt, 3);
  ASSERT_EQ(listing_.joinable.size(), 1u);
  EXPECT_EQ(listing_.joinable[0].name, "first");
  EXPECT_EQ(listing_.joinable[0].member_count, 10u);
  EXPECT_EQ(listing_.in_count(), 0u);
}

TEST_F(CommunityListingTest, MembershipComesFromTheLinkOrARowNotLeft) {
  rows_ = {{"linked@g.zaravuzu.net", "", false, true},
           {"row@g.zaravuzu.net", "", false, false},
           {"left@g.zaravuzu.net", "Old", false, true}};
  links_["linked@g.zaravuzu.net"] = {std::string(kClCommunity), 2};
  links_["elsewhere@g.zaravuzu.net"] = {"999@g.zaravuzu.net", 2};
  joining_ = {"joining@g.zaravuzu.net", "both@g.zaravuzu.net"};
  requested_ = {"requested@g.zaravuzu.net", "both@g.zaravuzu.net"};
  auto ctx = context();
  for (const char* jid : {"linked@g.zaravuzu.net", "row@g.zaravuzu.net", "left@g.zaravuzu.net",
                          "elsewhere@g.zaravuzu.net", "joining@g.zaravuzu.net", "requested@g.zaravuzu.net",
                          "both@g.zaravuzu.net", "unknown@g.zaravuzu.net"}) {
    listing_.classify_group(ctx, jid, "given", std::nullopt, 2);
  }
  ASSERT_EQ(listing_.in.size(), 2u);
  EXPECT_EQ(listing_.in[0].group_jid, "linked@g.zaravuzu.net") << "linked here: in, though its row is left";
  EXPECT_EQ(listing_.in[0].name, "") << "a joined group keeps its row's empty name";
  EXPECT_EQ(listing_.in[1].group_jid, "row@g.zaravuzu.net");
  ASSERT_EQ(listing_.joinable.size(), 6u);
  const std::pair<const char*, JoinState> expected[] = {
      {"left@g.zaravuzu.net", JoinState::Joinable},      {"elsewhere@g.zaravuzu.net", JoinState::Joinable},
      {"joining@g.zaravuzu.net", JoinState::Joining},    {"requested@g.zaravuzu.net", JoinState::Requested},
      {"both@g.zaravuzu.net", JoinState::Joining},       {"unknown@g.zaravuzu.net", JoinState::Joinable},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(listing_.joinable[i].group_jid, expected[i].first);
    EXPECT_EQ(listing_.joinable[i].join_state, expected[i].second) << expected[i].first;
    EXPECT_EQ(listing_.joinable[i].name, "given") << "a joinable group takes the given name";
  }
  EXPECT_EQ(listing_.in_count(), 2u);
}

TEST_F(CommunityListingTest, TheFirstAnnouncementGroupFillsTheSlotAndCounts) {
  auto ctx = context();
  listing_.classify_group(ctx, "ann@g.zaravuzu.net", "Announcements", 3, 1);
  ASSERT_TRUE(listing_.announcement.has_value());
  EXPECT_EQ(listing_.announcement->join_state, JoinState::Joinable) << "in the slot even when joinable";
  EXPECT_EQ(listing_.in_count(), 1u) << "the slot counts as one group the account is in";
  listing_.classify_group(ctx, "ann2@g.zaravuzu.net", "Second", std::nullopt, 1);
  ASSERT_EQ(listing_.joinable.size(), 1u) << "a second announcement group is listed like any other";
  EXPECT_EQ(listing_.announcement->group_jid, "ann@g.zaravuzu.net");
}

}  // namespace
}  // namespace orvo::app
