// The key change log: per-key answers after a snapshot, what it can vouch
// for after its buffer wrapped, open writes and what a snapshot taken during
// one vouches for, records sharing one sequence, and a log that never
// records.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ferrule/src/client/core/key_change_log.h"

namespace ferrule::client::core {
namespace {

std::vector<std::string> kcl_keys(std::initializer_list<const char*> texts) {
  return {texts.begin(), texts.end()};
}

TEST(KeyChangeLogTest, AnswersForKeysChangedAfterTheSnapshotOnly) {
  KeyChangeLog log;
  EXPECT_TRUE(log.unchanged_since(0));
  log.record("alice");
  const auto since = log.last_seq();
  log.record("bob");
  EXPECT_FALSE(log.unchanged_since(since, kcl_keys({"bob"})));
  EXPECT_TRUE(log.unchanged_since(since, kcl_keys({"alice", "carol"})));
  EXPECT_FALSE(log.unchanged_since(0, kcl_keys({"alice", "carol"})));
  EXPECT_FALSE(log.unchanged_since(log.last_seq() + 1)) << "a snapshot from the future cannot be vouched for";
}

TEST(KeyChangeLogTest, AfterWrappingItCannotVouchForDroppedChanges) {
  for (const bool last_is_k : {true, false}) {
    KeyChangeLog log;
    for (int i = 1; i <= 1029; ++i) log.record("key" + std::to_string(i));
    log.record(last_is_k ? "k" : "other");
    EXPECT_EQ(log.last_seq(), 1030u);
    EXPECT_EQ(log.oldest_seq(), 7u);
    EXPECT_EQ(log.size(), KeyChangeLog::kCapacity);
    EXPECT_FALSE(log.unchanged_since(3));
    EXPECT_FALSE(log.covers(6));
    EXPECT_TRUE(log.covers(7));
    EXPECT_TRUE(log.covers(1030));
    EXPECT_FALSE(log.covers(1031));
    EXPECT_FALSE(log.covers(std::nullopt));
    EXPECT_EQ(log.unchanged_since(1029, kcl_keys({"k"})), !last_is_k);
  }
}

TEST(KeyChangeLogWrites, OneWriteLogsAllItsKeysUnderOneSequence) {
  KeyChangeLog log;
  {
    auto write = log.begin_write({"lid", "phone", "old"});
    EXPECT_EQ(log.last_seq(), 1u);
    EXPECT_EQ(log.writers(), 1u);
    EXPECT_EQ(log.writers_since(), 0u);
    EXPECT_EQ(log.size(), 3u);
  }
  EXPECT_EQ(log.writers(), 0u);
  for (const char* key : {"lid", "phone", "old"}) {
    const auto keys = kcl_keys({key});
    EXPECT_FALSE(log.unchanged_since(0, keys)) << key;
    EXPECT_TRUE(log.unchanged_since(1, keys)) << key;
  }
}

TEST(KeyChangeLogWrites, ASnapshotDuringAnOpenWriteNeverVouchesForItsKeys) {
  KeyChangeLog log;
  log.record("before");
  auto first = log.begin_write({"a"});
  // Taken while "a" is being written: the tables may show half of it.
  const auto during = log.snapshot();
  EXPECT_EQ(during, 1u);
  auto second = log.begin_write({"b"});
  EXPECT_EQ(log.writers(), 2u);
  EXPECT_EQ(log.writers_since(), 1u) << "the oldest open write decides";
  first.end();
  EXPECT_EQ(log.snapshot(), 1u);
  second.end();
  EXPECT_EQ(log.snapshot(), 3u);
  EXPECT_FALSE(log.unchanged_since(during, kcl_keys({"a"})));
  EXPECT_FALSE(log.unchanged_since(during, kcl_keys({"b"})));
  EXPECT_TRUE(log.unchanged_since(during, kcl_keys({"before", "c"})));
}

TEST(KeyChangeLogWrites, ADroppedOrMovedGuardEndsItsWriteOnce) {
  KeyChangeLog log;
  {
    auto write = log.begin_write({"a"});
    auto moved = std::move(write);
    EXPECT_FALSE(write.open());
    EXPECT_TRUE(moved.open());
    EXPECT_EQ(log.writers(), 1u);
  }
  EXPECT_EQ(log.writers(), 0u);
  auto kept = log.begin_write({"b"});
  kept.end();
  kept.end();
  EXPECT_EQ(log.writers(), 0u);
}

TEST(KeyChangeLogWrites, The1025thRecordDropsTheOldestAndRaisesOldestSeq) {
  KeyChangeLog log;
  for (int i = 1; i <= 512; ++i) {
    const std::string k1 = "x" + std::to_string(i);
    const std::string k2 = "y" + std::to_string(i);
    auto write = log.begin_write({k1, k2});
  }
  EXPECT_EQ(log.size(), 1024u);
  EXPECT_EQ(log.oldest_seq(), 0u);
  log.record("z");
  EXPECT_EQ(log.size(), 1024u);
  EXPECT_EQ(log.oldest_seq(), 2u) << "the dropped record had sequence 1";
  EXPECT_FALSE(log.covers(1));
  EXPECT_TRUE(log.covers(2));
}

TEST(KeyChangeLogWrites, ALogStartedAtTheLargestValueRecordsNothingButCountsWriters) {
  KeyChangeLog log(KeyChangeLog::kOff);
  {
    auto write = log.begin_write({"a", "b"});
    EXPECT_EQ(log.writers(), 1u);
    EXPECT_EQ(log.writers_since(), KeyChangeLog::kOff);
  }
  EXPECT_EQ(log.writers(), 0u);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(log.last_seq(), KeyChangeLog::kOff);
  EXPECT_FALSE(log.snapshot());
  EXPECT_FALSE(log.unchanged_since(KeyChangeLog::kOff, kcl_keys({"c"})));
  EXPECT_FALSE(log.unchanged_since(std::nullopt, kcl_keys({"c"})));

  KeyChangeLog nearly(KeyChangeLog::kOff - 1);
  nearly.record("a");
  EXPECT_EQ(nearly.last_seq(), KeyChangeLog::kOff);
  EXPECT_EQ(nearly.size(), 0u) << "the counter ran out: nothing more is recorded";
}

}  // namespace
}  // namespace ferrule::client::core
