#include "ferrule/storages/sqlite-storage/src/sqlite_store/signal_statements.h"

#include <gtest/gtest.h>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/prekey_statements.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::PreKeyEntry;
using ferrule::ferrobase::store_backend::SignalRecordEntry;

class SignalStatements : public ::testing::TestWithParam<SignalTable> {
 protected:
  shared::StoreConnection conn_ = migrated_memory();
};

TEST_P(SignalStatements, UpsertReadDeleteStayInTheirAccount) {
  const SignalTable table = GetParam();
  const auto first = bytes({1, 2, 3});
  const auto second = bytes({4, 5});
  must(execute_upsert(conn_, table, "123@legacy.zaravuzu.net.0", first, 1));
  must(execute_upsert(conn_, table, "123@legacy.zaravuzu.net.0", first, 2));
  must(execute_upsert(conn_, table, "123@legacy.zaravuzu.net.0", second, 1));
  EXPECT_EQ(must(read_payload(conn_, table, "123@legacy.zaravuzu.net.0", 1)), second);
  EXPECT_EQ(must(read_payload(conn_, table, "123@legacy.zaravuzu.net.0", 2)), first);
  EXPECT_EQ(must(read_payload(conn_, table, "123@legacy.zaravuzu.net.0", 3)), std::nullopt);
  EXPECT_EQ(must(delete_one(conn_, table, "123@legacy.zaravuzu.net.0", 1)), 1);
  EXPECT_EQ(must(delete_one(conn_, table, "123@legacy.zaravuzu.net.0", 1)), 0);
  EXPECT_EQ(must(read_payload(conn_, table, "123@legacy.zaravuzu.net.0", 2)), first);
}

TEST_P(SignalStatements, DeleteManyChunksAndRollsBackAsOne) {
  const SignalTable table = GetParam();
  const std::string name = table == SignalTable::Identities ? "identities"
                           : table == SignalTable::Sessions ? "sessions"
                                                            : "sender_keys";
  std::vector<std::string> addresses;
  for (int i = 0; i < 901; ++i) {
    addresses.push_back("peer" + std::to_string(i) + "@u.0");
    must(execute_upsert(conn_, table, addresses.back(), bytes({i & 0xff}), 1));
  }
  must(execute_upsert(conn_, table, "keep@u.0", bytes({9}), 1));
  must(execute_upsert(conn_, table, "peer0@u.0", bytes({9}), 2));
  std::vector<std::string> statements;
  conn_.set_instrumentation([&](const shared::StatementEvent& event) {
    if (event.kind == shared::StatementEvent::Kind::StartQuery) statements.emplace_back(event.diagnostic);
  });

  // The second chunk (the 901st address) fails: the first chunk's 900
  // deletes are undone with it.
  exec(conn_, "CREATE TEMP TRIGGER refuse_last BEFORE DELETE ON " + name +
                  " WHEN OLD.address = 'peer900@u.0' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = shared::with_transaction(conn_, shared::TransactionMode::Deferred,
                                         [&] { return delete_many(conn_, table, addresses, 1); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "refused");
  EXPECT_EQ(statements.size(), 2u);
  EXPECT_EQ(query_int(conn_, "SELECT count(*) FROM " + name), 903);
  EXPECT_EQ(conn_.transaction_depth(), std::nullopt);

  exec(conn_, "DROP TRIGGER refuse_last");
  statements.clear();
  auto done = shared::with_transaction(conn_, shared::TransactionMode::Deferred,
                                       [&] { return delete_many(conn_, table, addresses, 1); });
  ASSERT_TRUE(done);
  EXPECT_EQ(statements.size(), 2u);
  EXPECT_EQ(must(read_payload(conn_, table, "peer900@u.0", 1)), std::nullopt);
  EXPECT_NE(must(read_payload(conn_, table, "keep@u.0", 1)), std::nullopt);
  EXPECT_NE(must(read_payload(conn_, table, "peer0@u.0", 2)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(AllTables, SignalStatements,
                         ::testing::Values(SignalTable::Identities, SignalTable::Sessions, SignalTable::SenderKeys));

TEST(SessionStatements, BatchReadExistenceAndUserTests) {
  auto conn = migrated_memory();
  std::vector<std::string> addresses;
  for (int i = 0; i < 1800; ++i) addresses.push_back("u" + std::to_string(i) + "@s.0");
  for (int i = 0; i < 1800; i += 2) must(execute_upsert_session(conn, addresses[i], bytes({i & 0xff}), 1));
  addresses.push_back("u0@s.0");  // listed twice
  const auto rows = must(read_sessions_batch(conn, addresses, 1));
  EXPECT_EQ(rows.size(), 900u + 1u);  // the repeat sits in a third chunk of its own
  EXPECT_EQ(must(read_sessions_batch(conn, std::vector<std::string>{"u0@s.0", "u0@s.0", "u1@s.0"}, 1)).size(), 1u);
  EXPECT_TRUE(must(read_sessions_batch(conn, std::vector<std::string>{}, 1)).empty());

  must(execute_upsert_session(conn, "12345:7@legacy.zaravuzu.net.7", bytes({1}), 1));
  EXPECT_TRUE(must(session_exists(conn, "12345:7@legacy.zaravuzu.net.7", 1)));
  EXPECT_FALSE(must(session_exists(conn, "12345:8@legacy.zaravuzu.net.8", 1)));
  EXPECT_FALSE(must(session_exists(conn, "12345:7@legacy.zaravuzu.net.7", 2)));

  const struct {
    const char* user;
    bool expected;
  } cases[] = {{"12345", true}, {"1234", false}, {"123456", false}, {"1234_", false}, {"%", false}, {"u1", false}};
  for (const auto& c : cases) EXPECT_EQ(must(user_has_sessions_or_identities(conn, c.user, 1)), c.expected) << c.user;

  must(execute_upsert_identity(conn, "999@u.0", bytes({1}), 1));
  EXPECT_TRUE(must(user_has_sessions_or_identities(conn, "999", 1)));
  EXPECT_FALSE(must(user_has_sessions_or_identities(conn, "999", 2)));
  EXPECT_FALSE(must(user_has_sessions_or_identities(conn, "9_9", 1)));
}

TEST(SessionStatements, TheUserTestComparesExactly) {
  // Bot and business users carry letters; a user differing only in case is
  // another user, in both directions.
  auto conn = migrated_memory();
  must(execute_upsert_session(conn, "abc@bot.0", bytes({1}), 1));
  must(execute_upsert_identity(conn, "XYZ:2@bot.2", bytes({1}), 1));
  must(execute_upsert_session(conn, "a%c@bot.0", bytes({1}), 1));
  const struct {
    const char* user;
    bool expected;
  } cases[] = {
      {"abc", true},  {"ABC", false}, {"Abc", false}, {"XYZ", true},  {"xyz", false},
      {"a%c", true},  {"A%C", false}, {"a_c", false}, {"ab", false},  {"abcd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(must(user_has_sessions_or_identities(conn, c.user, 1)), c.expected) << c.user;
}

TEST(SessionStatements, UserPrefixRangesEndAtTheNextSeparatorByte) {
  const auto at = user_prefix_range("u1", '@');
  EXPECT_EQ(at.first, "u1@");
  EXPECT_EQ(at.past, "u1A");
  const auto colon = user_prefix_range("u1", ':');
  EXPECT_EQ(colon.first, "u1:");
  EXPECT_EQ(colon.past, "u1;");
}

TEST(PreKeyStatements, UpsertReadBatchesAndMax) {
  auto conn = migrated_memory();
  EXPECT_EQ(must(read_max_prekey_id(conn, 1)), 0u);
  must(execute_insert_prekeys(conn, 17, bytes({17}), true, 1));
  must(execute_insert_prekeys(conn, 5, bytes({5}), false, 1));
  must(execute_insert_prekeys(conn, 0xfffffff0u, bytes({1}), false, 2));
  EXPECT_EQ(must(read_max_prekey_id(conn, 1)), 17u);
  EXPECT_EQ(must(read_max_prekey_id(conn, 2)), 0xfffffff0u);
  must(execute_insert_prekeys(conn, 17, bytes({18}), false, 1));
  EXPECT_EQ(must(read_prekey(conn, 17, 1)), bytes({18}));
  EXPECT_EQ(query_int(conn, "SELECT uploaded FROM prekeys WHERE id = 17"), 0);
  EXPECT_EQ(must(read_prekey(conn, 17, 2)), std::nullopt);

  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 100; i < 1100; ++i) {
    ids.push_back(i);
    if (i % 10 == 0) must(execute_insert_prekeys(conn, i, bytes({1}), false, 1));
  }
  const auto found = must(read_prekeys_batch(conn, ids, 1));
  EXPECT_EQ(found.size(), 100u);
  must(mark_prekeys_uploaded_rows(conn, ids, 1));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM prekeys WHERE uploaded = 1 AND device_id = 1"), 100);
  must(delete_prekeys_batch(conn, ids, 1));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM prekeys WHERE device_id = 1"), 2);
  must(delete_prekey(conn, 5, 1));
  EXPECT_EQ(must(read_prekey(conn, 5, 1)), std::nullopt);
}

TEST(PreKeyStatements, SignedPreKeys) {
  auto conn = migrated_memory();
  EXPECT_TRUE(must(read_signed_prekeys(conn, 1)).empty());
  must(upsert_signed_prekey(conn, 1, bytes({1}), 1));
  must(upsert_signed_prekey(conn, 1, bytes({2}), 1));
  must(upsert_signed_prekey(conn, 0x80000000u, bytes({3}), 1));
  must(upsert_signed_prekey(conn, 1, bytes({9}), 2));
  EXPECT_EQ(must(read_signed_prekey(conn, 1, 1)), bytes({2}));
  auto all = must(read_signed_prekeys(conn, 1));
  std::ranges::sort(all, {}, &PreKeyEntry::id);
  EXPECT_EQ(all, (std::vector<PreKeyEntry>{{1, bytes({2})}, {0x80000000u, bytes({3})}}));
  must(delete_signed_prekey(conn, 1, 1));
  EXPECT_EQ(must(read_signed_prekey(conn, 1, 1)), std::nullopt);
  EXPECT_EQ(must(read_signed_prekey(conn, 1, 2)), bytes({9}));
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
