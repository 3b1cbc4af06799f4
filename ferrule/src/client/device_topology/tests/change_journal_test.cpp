// The change journal: which changes a snapshot sees, and a journal that has
// dropped changes newer than the snapshot.
#include "ferrule/src/client/device_topology/change_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ferrule::client::device_topology {
namespace {

TEST(ChangeJournalTest, SequenceStartsAtZeroAndCountsEveryChange) {
  ChangeJournal journal;
  EXPECT_EQ(journal.current(), 0u);
  EXPECT_EQ(journal.record({"a"}), 1u);
  EXPECT_EQ(journal.record({}), 2u);
  EXPECT_EQ(journal.current(), 2u);
}

TEST(ChangeJournalTest, ReportsOnlyChangesAfterTheSnapshotThatShareAUser) {
  ChangeJournal journal;
  journal.record({"15551234", "100200"});  // 1
  journal.record({"777"});                 // 2
  journal.record({"888", "999"});          // 3
  struct Case {
    std::uint64_t snapshot;
    std::vector<std::string> users;
    bool changed;
  };
  const std::vector<Case> cases = {
      {0, {"100200"}, true},          // change 1
      {1, {"100200"}, false},         // change 1 is before the snapshot
      {1, {"777"}, true},             // change 2
      {2, {"999", "000"}, true},      // unsorted query, change 3
      {2, {"777", "15551234"}, false},
      {3, {"888"}, false},            // nothing after the last change
      {0, {"nobody"}, false},
      {0, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal.changed_since(c.snapshot, c.users), c.changed)
        << "snapshot " << c.snapshot << " first user " << (c.users.empty() ? "-" : c.users.front());
    EXPECT_EQ(journal.unchanged_since(c.snapshot, c.users), !c.changed);
  }
}

TEST(ChangeJournalTest, ASnapshotOlderThanTheKeptChangesCountsAsChanged) {
  ChangeJournal journal(2);
  journal.record({"a"});  // 1, dropped below
  journal.record({"b"});  // 2
  journal.record({"c"});  // 3
  // Change 2 and 3 are kept, change 1 is gone: snapshot 0 cannot be vouched for.
  EXPECT_TRUE(journal.changed_since(0, std::vector<std::string>{"unrelated"}));
  // From snapshot 1 on, every later change is still kept.
  EXPECT_FALSE(journal.changed_since(1, std::vector<std::string>{"unrelated"}));
  EXPECT_TRUE(journal.changed_since(1, std::vector<std::string>{"b"}));
}

TEST(ChangeJournalTest, IsBoundedByTheKeysItHoldsNotByChanges) {
  ChangeJournal journal(4);
  journal.record({"a", "b"});       // 1: two keys
  journal.record({"c", "d", "c"});  // 2: two keys (a repeat counts once)
  EXPECT_EQ(journal.key_count(), 4u);
  EXPECT_EQ(journal.floor(), 0u);
  journal.record({"e"});  // 3: over the bound, change 1 goes
  EXPECT_EQ(journal.floor(), 1u);
  EXPECT_EQ(journal.key_count(), 3u);
  EXPECT_TRUE(journal.changed_since(0, std::vector<std::string>{"zzz"})) << "cannot vouch for dropped changes";
  EXPECT_FALSE(journal.changed_since(1, std::vector<std::string>{"a"}));
  // One change larger than the bound is still kept whole.
  journal.record({"1", "2", "3", "4", "5"});
  EXPECT_TRUE(journal.changed_since(3, std::vector<std::string>{"5"}));
}

TEST(ChangeJournalTest, PairsAtTheDefaultBoundKeepTheNewest2048) {
  // A LID-PN pair is recorded as one change of two users.
  ChangeJournal journal;
  for (int i = 1; i <= 2049; ++i) journal.record({"lid" + std::to_string(i), "pn" + std::to_string(i)});
  EXPECT_EQ(journal.current(), 2049u);
  EXPECT_EQ(journal.key_count(), kDefaultJournalCapacity);
  EXPECT_EQ(journal.floor(), 1u) << "only the first pair was dropped";
  EXPECT_TRUE(journal.changed_since(0, std::vector<std::string>{"unrelated"}));
  EXPECT_FALSE(journal.changed_since(1, std::vector<std::string>{"lid1"}));
  EXPECT_TRUE(journal.changed_since(2048, std::vector<std::string>{"pn2049"}));
  EXPECT_FALSE(journal.changed_since(2049, std::vector<std::string>{"pn2049"}));
}

TEST(ChangeJournalTest, MemberKeysAnswerLikeTheirTexts) {
  ChangeJournal journal;
  const auto snapshot = journal.current();
  journal.record_keys({member_key("15551234"), member_key("100200")});
  EXPECT_EQ(member_key("15551234"), member_key(std::string("15551234")));
  EXPECT_NE(member_key("15551234"), member_key("15551235"));
  const auto keys = member_keys(std::vector<std::string>{"100200", "777"});
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  EXPECT_FALSE(journal.unchanged_since_keys(snapshot, keys));
  const auto unrelated = member_keys(std::vector<std::string>{"777"});
  EXPECT_TRUE(journal.unchanged_since_keys(snapshot, unrelated));
  EXPECT_TRUE(journal.unchanged_since_keys(snapshot, {})) << "no keys: nothing to have changed";
  EXPECT_FALSE(journal.unchanged_since_keys(journal.current() + 1, unrelated)) << "a snapshot from the future";
}

}  // namespace
}  // namespace ferrule::client::device_topology
