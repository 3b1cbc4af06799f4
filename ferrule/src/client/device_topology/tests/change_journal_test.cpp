// The change journal: which changes a snapshot sees, and a journal that has
// dropped changes newer than the snapshot.
#include "ferrule/src/client/device_topology/change_journal.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ferrule::client::device_topology
