// The group's LID and phone-number table: construction, both lookups, the
// LID form of a member, merges and removals, with the index kept in step.
#include "ferrule/ferrobase/src/client/context/group_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrule::ferrobase::client::context {
namespace {

using binary::JidServer;

Jid pn(std::string_view user, std::uint16_t device = 0) {
  return Jid{binary::CompactText(user), JidServer::Pn, 0, device, 0};
}
Jid lid(std::string_view user, std::uint16_t device = 0) {
  return Jid{binary::CompactText(user), JidServer::Lid, 0, device, 0};
}

std::vector<std::string> lids_of(const GroupInfo& group) {
  std::vector<std::string> out;
  for (const auto& entry : group.lid_to_pn_map) out.push_back(entry.lid_user);
  return out;
}

/// The index always matches a fresh one built from the table.
void expect_index_in_step(const GroupInfo& group) {
  EXPECT_EQ(group.pn_index, build_key_index(group.lid_to_pn_map));
  for (std::size_t i = 1; i < group.lid_to_pn_map.size(); ++i) {
    EXPECT_LT(group.lid_to_pn_map[i - 1].lid_user, group.lid_to_pn_map[i].lid_user);
  }
}

GroupInfo lid_group() {
  return GroupInfo::create({lid("b"), lid("a"), lid("c")}, kLidAddressing,
                           {{"b", pn("200")}, {"a", pn("100")}, {"c", pn("300")}});
}

TEST(GroupInfoTable, BuiltSortedByLidWithBothLookups) {
  const auto group = lid_group();
  EXPECT_EQ(lids_of(group), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(group.is_community_announce.has_value());
  expect_index_in_step(group);
  ASSERT_NE(lookup(group, "b"), nullptr);
  EXPECT_EQ(*lookup(group, "b"), pn("200"));
  EXPECT_EQ(lookup(group, "z"), nullptr);
  const auto found = find_by_index(group, "300");
  EXPECT_TRUE(found.found);
  EXPECT_EQ(group.lid_to_pn_map[found.index].lid_user, "c");
  EXPECT_FALSE(find_by_index(group, "999").found);
}

TEST(GroupInfoTable, ByteOrderWithTheShorterFirst) {
  const auto group = GroupInfo::create({}, kLidAddressing,
                                       {{"ab", pn("1")}, {"a", pn("2")}, {"\xC3\xA9", pn("3")}, {"b", pn("4")}});
  EXPECT_EQ(lids_of(group), (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"}));
}

TEST(GroupInfoTable, SharedPhoneNumberIndexesTheGreatestLid) {
  const auto group = GroupInfo::create({}, kLidAddressing, {{"b", pn("555")}, {"a", pn("555")}});
  ASSERT_EQ(group.pn_index.size(), 1u);
  const auto found = find_by_index(group, "555");
  ASSERT_TRUE(found.found);
  EXPECT_EQ(group.lid_to_pn_map[found.index].lid_user, "b");
  EXPECT_EQ(*lookup(group, "a"), pn("555"));
  EXPECT_EQ(*lookup(group, "b"), pn("555"));
}

TEST(GroupInfoTable, SmallTablesSortAndIndex) {
  EXPECT_TRUE(sort_permutation({}, false).empty());
  const std::vector<LidToPnEntry> one = {{"x", pn("1")}};
  EXPECT_EQ(sort_permutation(one, true), std::vector<std::uint32_t>{0});
  const auto empty = GroupInfo::create({}, kLidAddressing, {});
  EXPECT_TRUE(empty.pn_index.empty());
  EXPECT_FALSE(find_by_index(empty, "1").found);
}

TEST(GroupInfoTable, SortIsStableForEqualKeys) {
  const std::vector<LidToPnEntry> entries = {{"b", pn("1")}, {"a", pn("2")}, {"b", pn("3")}, {"a", pn("4")}};
  EXPECT_EQ(sort_permutation(entries, false), (std::vector<std::uint32_t>{1, 3, 0, 2}));
  EXPECT_EQ(sort_permutation(entries, true), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(ResolveLid, PhoneNumbersOfMembersBecomeTheirLids) {
  const auto group = lid_group();
  const struct {
    std::string name;
    Jid in;
    Jid out;
  } cases[] = {
      {"member's number with device and agent", Jid{binary::CompactText("200"), JidServer::Pn, 7, 3, 0},
       lid("b", 3)},
      {"unknown number", pn("999", 2), pn("999", 2)},
      {"known user on another server", Jid{binary::CompactText("200"), JidServer::Hosted, 0, 1, 0},
       Jid{binary::CompactText("200"), JidServer::Hosted, 0, 1, 0}},
      {"already a LID", lid("200"), lid("200")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_lid(group, c.in), c.out) << c.name;
}

TEST(MergeLidToPn, AddsOnlyNewLidsToALidGroup) {
  auto group = lid_group();
  merge_lid_to_pn(group, {{"d", pn("400")}, {"a", pn("111")}, {"e", pn("500")}, {"d", pn("401")}});
  EXPECT_EQ(lids_of(group), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(*lookup(group, "a"), pn("100"));  // existing mapping kept
  EXPECT_EQ(*lookup(group, "d"), pn("400"));  // first of the new ones wins
  EXPECT_TRUE(find_by_index(group, "500").found);
  expect_index_in_step(group);

  auto pn_group = GroupInfo::create({pn("1")}, kPnAddressing, {{"a", pn("1")}});
  merge_lid_to_pn(pn_group, {{"b", pn("2")}});
  EXPECT_EQ(lids_of(pn_group), std::vector<std::string>{"a"});
}

TEST(RemoveParticipants, ByPhoneNumberOrByLid) {
  auto by_pn = lid_group();
  by_pn.participants = {pn("100"), lid("b"), pn("300")};
  const std::vector<std::string> number = {"100"};
  remove_participants(by_pn, number);
  EXPECT_EQ(by_pn.participants, (std::vector<Jid>{lid("b"), pn("300")}));
  EXPECT_EQ(lids_of(by_pn), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(find_by_index(by_pn, "100").found);
  expect_index_in_step(by_pn);

  auto by_lid = lid_group();
  const std::vector<std::string> lid_user = {"c"};
  remove_participants(by_lid, lid_user);
  EXPECT_EQ(by_lid.participants, (std::vector<Jid>{lid("b"), lid("a")}));
  EXPECT_EQ(lids_of(by_lid), (std::vector<std::string>{"a", "b"}));
  expect_index_in_step(by_lid);
}

TEST(RemoveParticipants, UsersOutsideTheTableLeaveItUntouched) {
  auto group = lid_group();
  group.participants.push_back(pn("777"));
  const auto table_before = group.lid_to_pn_map.data();
  const auto index_before = group.pn_index;
  const std::vector<std::string> strangers = {"777", "zz"};
  remove_participants(group, strangers);
  EXPECT_EQ(group.participants, (std::vector<Jid>{lid("b"), lid("a"), lid("c")}));
  EXPECT_EQ(group.lid_to_pn_map.data(), table_before);  // not rebuilt
  EXPECT_EQ(group.pn_index, index_before);
}

TEST(GroupInfoTable, ReplacingTheMapRebuildsTheIndex) {
  auto group = lid_group();
  group.set_lid_to_pn_map({{"q", pn("9")}});
  EXPECT_EQ(lids_of(group), std::vector<std::string>{"q"});
  EXPECT_FALSE(find_by_index(group, "100").found);
  EXPECT_TRUE(find_by_index(group, "9").found);
  rebuild_index(group, {{"y", pn("8")}, {"x", pn("7")}});
  EXPECT_EQ(lids_of(group), (std::vector<std::string>{"x", "y"}));
  expect_index_in_step(group);
}

}  // namespace
}  // namespace ferrule::ferrobase::client::context

namespace ferrule::ferrobase::client::context {
namespace {

TEST(ValuesForKeys, FoundKeysGiveTheirLidsInKeyOrderAndMissesArePassedOver) {
  const auto group = lid_group();
  const std::vector<std::string> keys{"300", "999", "100", "c"};
  std::vector<std::string> values;
  auto sequence = values_for_keys(keys, group);
  while (auto value = sequence.next()) values.push_back(*value);
  EXPECT_EQ(values, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(sequence.next(), std::nullopt);  // stays at its end

  const std::vector<std::string> none;
  EXPECT_EQ(values_for_keys(none, group).next(), std::nullopt);
}

}  // namespace
}  // namespace ferrule::ferrobase::client::context
