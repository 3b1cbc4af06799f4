#include "ferrule/ferrobase/src/cached_records/group_info_from_cached.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::cached_records {
namespace {

using binary::Jid;

TEST(GroupInfoFromCached, CopiesAndIndexes) {
  GroupRoutingInfo record;
  record.participants = {Jid::with_user("1"), Jid::with_user("2")};
  record.lid_to_pn_map = {{"L2", Jid::with_user("2")}, {"L1", Jid::with_user("1")}, {"L2", Jid::with_user("9")}};
  record.addressing_mode = AddressingMode::Lid;
  record.is_community_announce = true;
  const auto group = group_info_from_cached(record);
  EXPECT_EQ(group.participants, record.participants);
  EXPECT_TRUE(group.is_lid_addressed());
  EXPECT_EQ(group.is_community_announce, std::optional<bool>(true));
  ASSERT_EQ(group.lid_to_pn_map.size(), 2u);
  EXPECT_EQ(group.lid_to_pn_map[0].lid_user, "L1");
  EXPECT_EQ(group.lid_to_pn_map[1].lid_user, "L2");
  EXPECT_EQ(group.lid_to_pn_map[1].pn, Jid::with_user("2"));  // the first pair of a LID wins
  EXPECT_EQ(group.pn_index.size(), 2u);
  const Jid* pn = client::context::lookup(group, "L1");
  ASSERT_NE(pn, nullptr);
  EXPECT_EQ(*pn, Jid::with_user("1"));
}

TEST(GroupInfoFromCached, EmptyMap) {
  GroupRoutingInfo record;
  record.participants = {Jid::with_user("1")};
  record.addressing_mode = AddressingMode::Pn;
  const auto group = group_info_from_cached(record);
  EXPECT_TRUE(group.lid_to_pn_map.empty());
  EXPECT_TRUE(group.pn_index.empty());
  EXPECT_EQ(group.participants.size(), 1u);
  EXPECT_FALSE(group.is_lid_addressed());
  EXPECT_FALSE(group.is_community_announce.has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::cached_records
