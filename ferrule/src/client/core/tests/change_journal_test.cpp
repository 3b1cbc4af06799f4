// The bounded change journals: what they can vouch for after their buffer
// wrapped, per-key answers, and the counter's saturation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/src/client/core/change_journal.h"
#include "ferrule/src/client/core/grouped_change_journal.h"

namespace ferrule::client::core {
namespace {

std::vector<std::string> keys(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

TEST(ChangeJournalTest, AnswersForKeysChangedAfterTheSnapshotOnly) {
  ChangeJournal journal;
  EXPECT_TRUE(journal.unchanged_since(0));
  journal.record("alice");
  const auto since = journal.seq();
  journal.record("bob");
  const auto bob = keys({"bob"});
  const auto alice = keys({"alice", "carol"});
  EXPECT_FALSE(journal.unchanged_since(since, bob));
  EXPECT_TRUE(journal.unchanged_since(since, alice));
  EXPECT_FALSE(journal.unchanged_since(0, alice));
  EXPECT_FALSE(journal.unchanged_since(journal.seq() + 1)) << "a snapshot from the future cannot be vouched for";
}

TEST(ChangeJournalTest, AfterWrappingItCannotVouchForDroppedChanges) {
  for (const bool last_is_k : {true, false}) {
    ChangeJournal journal;
    for (int i = 1; i <= 1029; ++i) journal.record("key" + std::to_string(i));
    journal.record(last_is_k ? "k" : "other");
    EXPECT_EQ(journal.seq(), 1030u);
    EXPECT_EQ(journal.low_water(), 7u);
    EXPECT_EQ(journal.size(), ChangeJournal::kCapacity);
    EXPECT_FALSE(journal.unchanged_since(3));
    EXPECT_FALSE(journal.covers(6));
    EXPECT_TRUE(journal.covers(7));
    EXPECT_TRUE(journal.covers(1030));
    EXPECT_FALSE(journal.covers(1031));
    EXPECT_FALSE(journal.covers(std::nullopt));
    const auto k = keys({"k"});
    EXPECT_EQ(journal.unchanged_since(1029, k), !last_is_k);
  }
}

TEST(GroupedChangeJournalTest, IsBoundedByHashesAndRemembersWhatItDropped) {
  GroupedChangeJournal journal;
  for (int i = 1; i <= 2049; ++i) journal.record("a" + std::to_string(i), "b" + std::to_string(i));
  EXPECT_EQ(journal.seq(), 2049u);
  EXPECT_EQ(journal.retained_changes(), 2048u);
  EXPECT_EQ(journal.hash_total(), GroupedChangeJournal::kHashCapacity);
  EXPECT_EQ(journal.dropped_through(), 1u);
  const auto first = keys({"a1"});
  EXPECT_FALSE(journal.unchanged_since(0, first)) << "change 1 was dropped: cannot vouch";
  EXPECT_TRUE(journal.unchanged_since(1, first));
  const auto last = keys({"b2049"});
  EXPECT_FALSE(journal.unchanged_since(2048, last));
  EXPECT_TRUE(journal.unchanged_since(2049, last));
}

TEST(GroupedChangeJournalTest, ASameKeyPairCountsOneHash) {
  GroupedChangeJournal journal;
  journal.record("same", "same");
  journal.record("x", "y");
  EXPECT_EQ(journal.hash_total(), 3u);
  EXPECT_EQ(journal.retained_changes(), 2u);
  EXPECT_EQ(journal.dropped_through(), 0u);
  const auto same = keys({"same"});
  EXPECT_FALSE(journal.unchanged_since(0, same));
  EXPECT_TRUE(journal.unchanged_since(1, same));
}

}  // namespace
}  // namespace ferrule::client::core
