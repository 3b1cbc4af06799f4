#include "ferrule/storages/sqlite-storage/src/sqlite_store/record_statements.h"

#include <gtest/gtest.h>

#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;
using ferrule::ferrobase::store_backend::TcTokenEntry;

TEST(BaseKeyStatements, KeepsTheFirstTimeAndComparesBytes) {
  auto conn = migrated_memory();
  must(upsert_base_key(conn, "a@u.0", "M1", bytes({1, 2, 3}), 1, 1000));
  must(upsert_base_key(conn, "a@u.0", "M1", bytes({4, 5, 6}), 1, 2000));
  must(upsert_base_key(conn, "a@u.0", "M1", bytes({7}), 2, 1500));
  EXPECT_EQ(query_int(conn, "SELECT created_at FROM base_keys WHERE device_id = 1"), 1000);
  EXPECT_TRUE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({4, 5, 6}), 1)));
  EXPECT_FALSE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({4, 5}), 1)));
  EXPECT_FALSE(must(has_same_base_key(conn, "a@u.0", "M2", bytes({4, 5, 6}), 1)));
  EXPECT_EQ(must(delete_expired_base_key_rows(conn, 1000, 1)), 0u);  // equal to the cut-off survives
  EXPECT_EQ(must(delete_expired_base_key_rows(conn, 1001, 1)), 1u);
  EXPECT_TRUE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({7}), 2)));
  must(delete_base_key_row(conn, "a@u.0", "M1", 2));
  EXPECT_FALSE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({7}), 2)));
  EXPECT_EQ(must(delete_expired_base_key_rows(conn, 5000, 1)), 0u);
}

TEST(LidMappingStatements, UpsertKeepsCreatedAtAndReadsBothWays) {
  auto conn = migrated_memory();
  exec(conn, "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
             "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES "
             "(1, '', '', 1, X'', X'', X'', 1, X'', X''), (2, '', '', 1, X'', X'', X'', 1, X'', X'')");
  must(upsert_lid_mapping(conn, {"L1", "P", 10, "first", 100}, 1));
  must(upsert_lid_mapping(conn, {"L1", "P2", 20, "second", 150}, 1));
  EXPECT_EQ(must(read_lid_mapping_by_lid(conn, "L1", 1)), (LidPnMappingEntry{"L1", "P2", 10, "second", 150}));
  must(upsert_lid_mapping(conn, {"L1b", "P", 30, "x", 100}, 1));
  must(upsert_lid_mapping(conn, {"L2", "P", 30, "y", 200}, 1));
  must(upsert_lid_mapping(conn, {"L3", "P", 30, "z", 900}, 2));
  EXPECT_EQ(must(read_lid_mapping_by_pn(conn, "P", 1))->lid, "L2");
  EXPECT_EQ(must(read_lid_mapping_by_pn(conn, "nobody", 1)), std::nullopt);
  EXPECT_EQ(must(read_all_lid_mappings(conn, 1)).size(), 3u);
  EXPECT_TRUE(must(read_all_lid_mappings(conn, 3)).empty());
}

TEST(TcTokenStatements, ReceivedTokensOnlyMoveForward) {
  auto conn = migrated_memory();
  const struct {
    const char* what;
    std::optional<TcTokenEntry> before;
    std::int64_t received_at;
    bool writes;
  } cases[] = {
      {"no row", std::nullopt, 50, true},
      {"older received", TcTokenEntry{bytes({1}), 100, 7}, 99, false},
      {"same time", TcTokenEntry{bytes({1}), 100, 7}, 100, true},
      {"sender-only row", TcTokenEntry{{}, 500, 500}, 1, true},
  };
  for (const auto& c : cases) {
    must(delete_tc_token_row(conn, "j", 1));
    if (c.before) must(upsert_tc_token(conn, "j", *c.before, 1, 1000));
    auto done = shared::with_transaction(conn, shared::TransactionMode::Immediate,
                                         [&] { return store_received_tc_token_rows(conn, "j", bytes({9}), c.received_at, 1, 2000); });
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(*done, c.writes) << c.what;
    const auto stored = must(read_tc_token(conn, "j", 1));
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->token, c.writes ? bytes({9}) : c.before->token) << c.what;
    // The sender half is never touched by a received token.
    EXPECT_EQ(stored->sender_timestamp, c.before ? c.before->sender_timestamp : std::nullopt) << c.what;
  }
}

TEST(TcTokenStatements, SenderTimestampAndPutAndBatchRead) {
  auto conn = migrated_memory();
  must(upsert_tc_token_sender_timestamp(conn, "s", 300, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "s", 1)), (TcTokenEntry{{}, 300, 300}));
  must(upsert_tc_token_sender_timestamp(conn, "s", 200, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "s", 1))->sender_timestamp, 300);
  must(upsert_tc_token(conn, "t", TcTokenEntry{bytes({1}), 10, std::nullopt}, 1, 1000));
  must(upsert_tc_token_sender_timestamp(conn, "t", 200, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "t", 1)), (TcTokenEntry{bytes({1}), 10, 200}));
  must(upsert_tc_token(conn, "t", TcTokenEntry{bytes({2}), 11, std::nullopt}, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "t", 1))->sender_timestamp, std::nullopt);

  std::vector<std::string> jids;
  for (int i = 0; i < 1200; ++i) jids.push_back("j" + std::to_string(i));
  jids[1199] = "t";
  jids[3] = "t";
  const auto found = must(read_tc_tokens(conn, jids, 1));
  ASSERT_EQ(found.size(), 1200u);
  EXPECT_EQ(found[3], found[1199]);
  ASSERT_TRUE(found[3]);
  EXPECT_EQ(found[3]->token, bytes({2}));
  EXPECT_EQ(found[0], std::nullopt);
  EXPECT_TRUE(must(read_tc_tokens(conn, std::vector<std::string>{}, 1)).empty());
  EXPECT_EQ(must(read_all_tc_token_jids(conn, 1)).size(), 2u);
  EXPECT_TRUE(must(read_all_tc_token_jids(conn, 2)).empty());
}

TEST(TcTokenStatements, SweepNeedsBothHalvesDead) {
  auto conn = migrated_memory();
  constexpr std::int64_t kCut = 1000;
  const struct {
    const char* jid;
    TcTokenEntry entry;
    bool deleted;
  } rows[] = {
      {"live-token-null-sender", {bytes({1}), kCut, std::nullopt}, false},
      {"dead-token-live-sender", {bytes({1}), kCut - 1, kCut}, false},
      {"dead-token-null-sender", {bytes({1}), kCut - 1, std::nullopt}, true},
      {"sender-only-dead", {{}, 5000, kCut - 1}, true},
      {"sender-only-live", {{}, 5000, kCut}, false},
  };
  for (const auto& row : rows) must(upsert_tc_token(conn, row.jid, row.entry, 1, 0));
  must(upsert_tc_token(conn, "other-account", {bytes({1}), 0, std::nullopt}, 2, 0));
  EXPECT_EQ(must(delete_expired_tc_token_rows(conn, kCut, kCut, 1)), 2u);
  for (const auto& row : rows) EXPECT_EQ(must(read_tc_token(conn, row.jid, 1)).has_value(), !row.deleted) << row.jid;
  EXPECT_TRUE(must(read_tc_token(conn, "other-account", 2)).has_value());
}

TEST(TcTokenStatements, CutoffsCoverTheLastBuckets) {
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kWeek = 7 * kDay;
  EXPECT_EQ(tc_token_cutoff(5 * kWeek + 1, kWeek, 4), 2 * kWeek);
  EXPECT_EQ(tc_token_cutoff(5 * kWeek + 1, 0, 0), 5 * kWeek + 1);
  EXPECT_EQ(tc_token_cutoff(100, 999'999'999, 1), 0);
}

TEST(GroupMetadataStatements, ReplaceWholeAndStayInAccount) {
  auto conn = migrated_memory();
  must(upsert_group_metadata(conn, "g", bytes({1}), 1, 100));
  must(upsert_group_metadata(conn, "g", {}, 1, 200));
  must(upsert_group_metadata(conn, "g", bytes({7}), 2, 300));
  EXPECT_EQ(must(read_group_metadata(conn, "g", 1)), ferrule::ferrobase::store_backend::Bytes{});
  EXPECT_EQ(query_int(conn, "SELECT updated_at FROM group_metadata WHERE device_id = 1"), 200);
  EXPECT_EQ(must(delete_group_metadata_row(conn, "g", 1)), 1);
  EXPECT_EQ(must(read_group_metadata(conn, "g", 1)), std::nullopt);
  EXPECT_EQ(must(read_group_metadata(conn, "g", 2)), bytes({7}));
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
