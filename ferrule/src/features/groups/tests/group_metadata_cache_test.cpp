#include "ferrule/src/features/groups/group_metadata_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ferrule/src/cache/record_codecs.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::features::groups {
namespace {

using ferrule::cache::CacheLimit;
using ferrule::cache::kDefaultGroupRoutingLimit;
using ferrule::cache::new_group_routing_cache;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using testkit::support::run_task;

Jid gm_jid(std::string_view text) { return *Jid::parse(text); }

const Jid kGmGroup = gm_jid("120363001@g.zaravuzu.net");

// group_metadata rows in memory; `fail` makes every call fail.
struct GmSnapshots final : GroupSnapshotStore {
  std::map<std::string, std::string> rows;
  bool fail = false;
  int calls = 0;
  StoreTask<void> put_group_metadata(std::string group_jid, Bytes info) override {
    ++calls;
    if (fail) co_return std::unexpected(StoreError::validation("disk full"));
    rows[group_jid] = std::string(info.begin(), info.end());
    co_return StoreResult<void>();
  }
  StoreTask<void> delete_group_metadata(std::string group_jid) override {
    ++calls;
    if (fail) co_return std::unexpected(StoreError::validation("disk full"));
    rows.erase(group_jid);
    co_return StoreResult<void>();
  }
};

std::shared_ptr<const GroupCacheRecord> gm_record(std::vector<Jid> participants) {
  GroupCacheRecord record;
  record.participants = std::move(participants);
  record.addressing_mode = ferrule::cache::AddressingMode::Lid;
  return std::make_shared<const GroupCacheRecord>(std::move(record));
}

TEST(GroupMetadataStore, WritesTheSnapshotAsJsonThenTheCache) {
  auto snapshots = std::make_shared<GmSnapshots>();
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  run_task(store_group_metadata(snapshots, cache, kGmGroup, gm_record({})));
  ASSERT_EQ(snapshots->rows.count("120363001@g.zaravuzu.net"), 1u);
  // An empty record: "participants" as [], no community flag, "lid_to_pn_map" as {}.
  EXPECT_EQ(snapshots->rows.at("120363001@g.zaravuzu.net"),
            R"({"participants":[],"addressing_mode":"lid","lid_to_pn_map":{}})");
  const auto cached = run_task(cache.get(kGmGroup));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->addressing_mode, ferrule::cache::AddressingMode::Lid);
}

TEST(GroupMetadataStore, AFailedPersistStillSetsTheCacheAndWarnsOnce) {
  testkit::support::LogCapture log("ferrule::features::groups");
  auto snapshots = std::make_shared<GmSnapshots>();
  snapshots->fail = true;
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  run_task(store_group_metadata(snapshots, cache, kGmGroup, gm_record({gm_jid("5@lid")})));
  EXPECT_TRUE(run_task(cache.get(kGmGroup)));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("warning Failed to persist group metadata for id#"));
  EXPECT_THAT(lines[0], testing::HasSubstr("disk full"));
}

TEST(GroupMetadataStore, ACacheOfCapacityZeroStaysEmptyButTheSnapshotIsWritten) {
  auto snapshots = std::make_shared<GmSnapshots>();
  const auto cache = new_group_routing_cache(CacheLimit{0, std::nullopt}, nullptr);
  run_task(store_group_metadata(snapshots, cache, kGmGroup, gm_record({})));
  EXPECT_EQ(snapshots->rows.size(), 1u);
  EXPECT_FALSE(run_task(cache.get(kGmGroup)));
}

TEST(GroupMetadataInvalidate, ClearsBothPlacesAndIsSilentForAnUnknownGroup) {
  auto snapshots = std::make_shared<GmSnapshots>();
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  testkit::support::LogCapture log("ferrule::features::groups");
  run_task(invalidate_group_cache(snapshots, cache, kGmGroup));  // in neither place
  EXPECT_TRUE(log.lines().empty());
  run_task(store_group_metadata(snapshots, cache, kGmGroup, gm_record({})));
  run_task(invalidate_group_cache(snapshots, cache, kGmGroup));
  EXPECT_TRUE(snapshots->rows.empty());
  EXPECT_FALSE(run_task(cache.get(kGmGroup)));
}

TEST(GroupMetadataInvalidate, AFailedSnapshotDeleteLeavesTheCacheCleared) {
  auto snapshots = std::make_shared<GmSnapshots>();
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  run_task(store_group_metadata(snapshots, cache, kGmGroup, gm_record({})));
  snapshots->fail = true;
  testkit::support::LogCapture log("ferrule::features::groups");
  run_task(invalidate_group_cache(snapshots, cache, kGmGroup));
  EXPECT_FALSE(run_task(cache.get(kGmGroup)));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], testing::StartsWith("warning Failed to invalidate persisted group metadata for id#"));
}

TEST(GroupMetadataPatch, AddsAndRemovesParticipantsInBothPlaces) {
  auto snapshots = std::make_shared<GmSnapshots>();
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  const auto original = gm_record({gm_jid("1@lid"), gm_jid("2@lid")});
  run_task(store_group_metadata(snapshots, cache, kGmGroup, original));
  run_task(patch_participants(snapshots, cache, kGmGroup, ParticipantChange::Add, {gm_jid("2@lid"), gm_jid("3@lid")}));
  run_task(patch_participants(snapshots, cache, kGmGroup, ParticipantChange::Remove, {gm_jid("1@lid")}));
  const auto patched = run_task(cache.get(kGmGroup));
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->participants, (std::vector<Jid>{gm_jid("2@lid"), gm_jid("3@lid")}));
  EXPECT_EQ(original->participants.size(), 2u);  // records are replaced, never changed
  const auto stored = ferrule::cache::CacheCodec<GroupCacheRecord>::decode(snapshots->rows.at(kGmGroup.to_string()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->participants, patched->participants);
}

TEST(GroupMetadataPatch, WithoutACachedRecordTheStaleSnapshotIsDropped) {
  auto snapshots = std::make_shared<GmSnapshots>();
  snapshots->rows[kGmGroup.to_string()] = R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":{}})";
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  run_task(patch_participants(snapshots, cache, kGmGroup, ParticipantChange::Add, {gm_jid("9@lid")}));
  EXPECT_TRUE(snapshots->rows.empty());
  EXPECT_FALSE(run_task(cache.get(kGmGroup)));
}

std::shared_ptr<const GroupCacheRecord> gm_mapped(std::vector<Jid> participants,
                                                 std::vector<std::pair<std::string, Jid>> map,
                                                 ferrule::cache::AddressingMode mode) {
  GroupCacheRecord record;
  record.participants = std::move(participants);
  record.lid_to_pn_map = std::move(map);
  record.addressing_mode = mode;
  return std::make_shared<const GroupCacheRecord>(std::move(record));
}

TEST(GroupMetadataPatch, MembersAreComparedByUserAndTheLidMapFollows) {
  using ferrule::cache::AddressingMode;
  struct Case {
    const char* what;
    std::shared_ptr<const GroupCacheRecord> start;
    ParticipantChange change;
    std::vector<ParticipantEntry> members;
    std::vector<Jid> participants;
    std::vector<std::pair<std::string, Jid>> map;
  };
  const std::vector<Case> cases = {
      {"another device of a listed user is not added again",
       gm_mapped({gm_jid("1@lid")}, {}, AddressingMode::Lid), ParticipantChange::Add,
       {{gm_jid("1:4@lid"), std::nullopt}}, {gm_jid("1@lid")}, {}},
      {"a LID group records the phone number of an added member",
       gm_mapped({gm_jid("1@lid")}, {}, AddressingMode::Lid), ParticipantChange::Add,
       {{gm_jid("2@lid"), gm_jid("502@u.zaravuzu.net")}}, {gm_jid("1@lid"), gm_jid("2@lid")},
       {{"2", gm_jid("502@u.zaravuzu.net")}}},
      {"an added member's known LID gets its new phone number, no second entry",
       gm_mapped({gm_jid("2@lid")}, {{"2", gm_jid("502@u.zaravuzu.net")}}, AddressingMode::Lid),
       ParticipantChange::Add, {{gm_jid("2@lid"), gm_jid("777@u.zaravuzu.net")}}, {gm_jid("2@lid")},
       {{"2", gm_jid("777@u.zaravuzu.net")}}},
      {"a phone-number group keeps no map", gm_mapped({}, {}, AddressingMode::Pn), ParticipantChange::Add,
       {{gm_jid("502@u.zaravuzu.net"), gm_jid("502@u.zaravuzu.net")}}, {gm_jid("502@u.zaravuzu.net")}, {}},
      {"a removal by LID user drops the member and its map entry",
       gm_mapped({gm_jid("1@lid"), gm_jid("2:3@lid")},
                 {{"1", gm_jid("501@u.zaravuzu.net")}, {"2", gm_jid("502@u.zaravuzu.net")}}, AddressingMode::Lid),
       ParticipantChange::Remove, {{gm_jid("2@lid"), std::nullopt}}, {gm_jid("1@lid")},
       {{"1", gm_jid("501@u.zaravuzu.net")}}},
      {"a removal by phone-number user drops the member listed under its LID",
       gm_mapped({gm_jid("1@lid"), gm_jid("2:1@lid")},
                 {{"1", gm_jid("501@u.zaravuzu.net")}, {"2", gm_jid("502@u.zaravuzu.net")}}, AddressingMode::Lid),
       ParticipantChange::Remove, {{gm_jid("502@u.zaravuzu.net"), std::nullopt}}, {gm_jid("1@lid")},
       {{"1", gm_jid("501@u.zaravuzu.net")}}},
      {"a removal by LID drops the member listed under its phone number",
       gm_mapped({gm_jid("501@u.zaravuzu.net"), gm_jid("502@u.zaravuzu.net")},
                 {{"1", gm_jid("501@u.zaravuzu.net")}}, AddressingMode::Pn),
       ParticipantChange::Remove, {{gm_jid("1@lid"), std::nullopt}}, {gm_jid("502@u.zaravuzu.net")}, {}},
      {"a removal by phone-number user drops the map entry found through it",
       gm_mapped({gm_jid("1@lid"), gm_jid("502@u.zaravuzu.net")},
                 {{"1", gm_jid("501@u.zaravuzu.net")}, {"2", gm_jid("502@u.zaravuzu.net")}}, AddressingMode::Lid),
       ParticipantChange::Remove, {{gm_jid("502@u.zaravuzu.net"), std::nullopt}}, {gm_jid("1@lid")},
       {{"1", gm_jid("501@u.zaravuzu.net")}}},
      {"a removal naming nobody leaves the record as it was",
       gm_mapped({gm_jid("1@lid")}, {{"1", gm_jid("501@u.zaravuzu.net")}}, AddressingMode::Lid),
       ParticipantChange::Remove, {}, {gm_jid("1@lid")}, {{"1", gm_jid("501@u.zaravuzu.net")}}},
  };
  for (const Case& c : cases) {
    auto snapshots = std::make_shared<GmSnapshots>();
    const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
    run_task(store_group_metadata(snapshots, cache, kGmGroup, c.start));
    const auto patch = run_task(apply_participant_change(snapshots, cache, kGmGroup, c.change, c.members));
    EXPECT_EQ(patch.before, c.start) << c.what;
    ASSERT_TRUE(patch.after) << c.what;
    EXPECT_EQ(patch.after->participants, c.participants) << c.what;
    EXPECT_EQ(patch.after->lid_to_pn_map, c.map) << c.what;
    EXPECT_EQ(run_task(cache.get(kGmGroup)), patch.after) << c.what;
    const auto stored = ferrule::cache::CacheCodec<GroupCacheRecord>::decode(snapshots->rows.at(kGmGroup.to_string()));
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(*stored, *patch.after) << c.what;
  }
}

TEST(GroupMetadataPatch, AnUncachedGroupIsInvalidatedAndReportedSo) {
  auto snapshots = std::make_shared<GmSnapshots>();
  snapshots->rows[kGmGroup.to_string()] = "stale";
  const auto cache = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  const auto patch = run_task(
      apply_participant_change(snapshots, cache, kGmGroup, ParticipantChange::Remove, {{gm_jid("1@lid"), std::nullopt}}));
  EXPECT_FALSE(patch.before);
  EXPECT_FALSE(patch.after);
  EXPECT_TRUE(snapshots->rows.empty());
  EXPECT_FALSE(run_task(cache.get(kGmGroup)));
}

TEST(GroupCacheRecordJson, ReadsBackWhatItWritesAndRefusesBadInput) {
  GroupCacheRecord record;
  record.participants = {gm_jid("1@lid")};
  record.is_community_announce = true;
  record.lid_to_pn_map = {{"1", gm_jid("4915@u.zaravuzu.net")}};
  const auto json = ferrule::cache::CacheCodec<GroupCacheRecord>::encode(record);
  ASSERT_TRUE(json);
  EXPECT_EQ(ferrule::cache::CacheCodec<GroupCacheRecord>::decode(*json), record);
  const auto capitals = ferrule::cache::CacheCodec<GroupCacheRecord>::decode(R"({"participants":[],"addressing_mode":"LID"})");
  ASSERT_FALSE(capitals);
  EXPECT_THAT(capitals.error(), testing::HasSubstr("unknown AddressingMode: LID"));
  const auto missing = ferrule::cache::CacheCodec<GroupCacheRecord>::decode(R"({"addressing_mode":"pn"})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), testing::HasSubstr("missing field `participants`"));
}

}  // namespace
}  // namespace ferrule::features::groups
