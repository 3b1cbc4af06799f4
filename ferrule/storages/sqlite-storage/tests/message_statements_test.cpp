#include "ferrule/storages/sqlite-storage/src/sqlite_store/message_statements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::MessageSecret;
using ferrule::ferrobase::store_backend::MessageSecretEntry;

TEST(SentMessageStatements, ReplaceTakeAndSweep) {
  auto conn = migrated_memory();
  must(replace_sent_message(conn, "c1", "m", bytes({1}), 1));
  exec(conn, "UPDATE sent_messages SET created_at = 10");
  must(replace_sent_message(conn, "c1", "m", bytes({2}), 1));
  must(replace_sent_message(conn, "c2", "m", bytes({3}), 1));
  must(replace_sent_message(conn, "c1", "m", bytes({4}), 2));
  EXPECT_GT(query_int(conn, "SELECT created_at FROM sent_messages WHERE chat_jid = 'c1' AND device_id = 1"), 10);
  EXPECT_EQ(must(read_sent_message(conn, "c1", "m", 1)), bytes({2}));
  EXPECT_EQ(must(take_sent_message_rows(conn, "c1", "m", 1)), bytes({2}));
  EXPECT_EQ(must(take_sent_message_rows(conn, "c1", "m", 1)), std::nullopt);
  EXPECT_EQ(must(read_sent_message(conn, "c2", "m", 1)), bytes({3}));
  EXPECT_EQ(must(read_sent_message(conn, "c1", "m", 2)), bytes({4}));
  exec(conn, "UPDATE sent_messages SET created_at = 100");
  EXPECT_EQ(must(delete_expired_sent_message_rows(conn, 100, 1)), 0u);
  EXPECT_EQ(must(delete_expired_sent_message_rows(conn, 101, 1)), 1u);
  EXPECT_EQ(must(read_sent_message(conn, "c1", "m", 2)), bytes({4}));
}

TEST(PendingInboundStatements, KeyedByChatSenderAndId) {
  auto conn = migrated_memory();
  must(replace_pending_inbound(conn, "c", "s1", "id", bytes({1}), 1));
  must(replace_pending_inbound(conn, "c", "s2", "id", bytes({2}), 1));
  must(replace_pending_inbound(conn, "c", "s1", "id", bytes({3}), 1));
  EXPECT_EQ(must(read_pending_inbound(conn, "c", "s1", "id", 1)), bytes({3}));
  EXPECT_EQ(must(read_pending_inbound(conn, "c", "s2", "id", 1)), bytes({2}));
  EXPECT_EQ(must(read_pending_inbound(conn, "c", "s1", "id", 2)), std::nullopt);
  EXPECT_EQ(must(delete_pending_inbound_row(conn, "c", "s2", "id", 1)), 1);
  exec(conn, "UPDATE pending_inbound_messages SET inserted_at = 50");
  EXPECT_EQ(must(delete_expired_pending_inbound_rows(conn, 50, 1)), 0u);
  EXPECT_EQ(must(delete_expired_pending_inbound_rows(conn, 51, 1)), 1u);
}

TEST(SentMessageStatements, TwoTakesOfOneKeyGiveThePayloadOnce) {
  TempDir folder;
  const auto path = folder.path() / "session.db";
  shared::StoreConnection a = open_keyed(path);
  ASSERT_TRUE(apply_pending_migrations(a));
  shared::StoreConnection b = open_keyed(path);
  must(replace_sent_message(a, "c", "m", bytes({5}), 1));
  const auto take = [](shared::StoreConnection& conn) {
    return shared::with_transaction(conn, shared::TransactionMode::Immediate,
                                    [&] { return take_sent_message_rows(conn, "c", "m", 1); });
  };
  ASSERT_TRUE(a.begin_transaction(shared::TransactionMode::Immediate));
  EXPECT_EQ(must(take_sent_message_rows(a, "c", "m", 1)), bytes({5}));
  // The second take cannot read before the first commits.
  auto blocked = take(b);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is_busy());
  ASSERT_TRUE(a.commit_transaction());
  EXPECT_EQ(must(take(b)), std::nullopt);
}

TEST(Diagnostics, StatementsReportTheirTextAndTheSizesOfBoundValuesNeverTheValues) {
  auto conn = migrated_memory();
  std::vector<std::string> events;
  conn.set_instrumentation([&](const shared::StatementEvent& e) {
    if (e.kind == shared::StatementEvent::Kind::StartQuery) events.emplace_back(e.diagnostic);
  });
  must(replace_pending_inbound(conn, "chat-secret", "s", "i", bytes({0x5e, 0xc7}), 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            "REPLACE INTO `pending_inbound_messages` (`chat`, `sender`, `id`, `message`, `device_id`) VALUES "
            "(?, ?, ?, ?, ?) -- binds: [<text of 11 bytes>, <text of 1 bytes>, <text of 1 bytes>, <blob of 2 bytes>, "
            "<integer>]");
}

TEST(Diagnostics, EachMessageStatementHasItsFixedTextAndBindOrder) {
  using Call = std::function<void(shared::StoreConnection&)>;
  const struct {
    const char* name;
    Call call;
    const char* diagnostic;
  } cases[] = {
      {"replace sent", [](auto& c) { must(replace_sent_message(c, "chat", "m", bytes({1, 2, 3}), 1)); },
       "REPLACE INTO `sent_messages` (`chat_jid`, `message_id`, `payload`, `device_id`) VALUES (?, ?, ?, ?) -- binds: "
       "[<text of 4 bytes>, <text of 1 bytes>, <blob of 3 bytes>, <integer>]"},
      {"read sent", [](auto& c) { (void)must(read_sent_message(c, "chat", "m", 1)); },
       "SELECT `sent_messages`.`payload` FROM `sent_messages` WHERE (((`sent_messages`.`chat_jid` = ?) AND "
       "(`sent_messages`.`message_id` = ?)) AND (`sent_messages`.`device_id` = ?)) LIMIT ? -- binds: [<text of 4 "
       "bytes>, <text of 1 bytes>, <integer>, <integer>]"},
      {"delete sent", [](auto& c) { must(delete_sent_message(c, "chat", "m", 1)); },
       "DELETE FROM `sent_messages` WHERE (((`sent_messages`.`chat_jid` = ?) AND (`sent_messages`.`message_id` = ?)) "
       "AND (`sent_messages`.`device_id` = ?)) -- binds: [<text of 4 bytes>, <text of 1 bytes>, <integer>]"},
      {"expire sent", [](auto& c) { must(delete_expired_sent_message_rows(c, 5, 1)); },
       "DELETE FROM `sent_messages` WHERE ((`sent_messages`.`created_at` < ?) AND (`sent_messages`.`device_id` = ?)) "
       "-- binds: [<integer>, <integer>]"},
      {"read pending", [](auto& c) { (void)must(read_pending_inbound(c, "chat", "s", "id", 1)); },
       "SELECT `pending_inbound_messages`.`message` FROM `pending_inbound_messages` WHERE "
       "((((`pending_inbound_messages`.`chat` = ?) AND (`pending_inbound_messages`.`sender` = ?)) AND "
       "(`pending_inbound_messages`.`id` = ?)) AND (`pending_inbound_messages`.`device_id` = ?)) LIMIT ? -- binds: "
       "[<text of 4 bytes>, <text of 1 bytes>, <text of 2 bytes>, <integer>, <integer>]"},
      {"delete pending", [](auto& c) { must(delete_pending_inbound_row(c, "chat", "s", "id", 1)); },
       "DELETE FROM `pending_inbound_messages` WHERE ((((`pending_inbound_messages`.`chat` = ?) AND "
       "(`pending_inbound_messages`.`sender` = ?)) AND (`pending_inbound_messages`.`id` = ?)) AND "
       "(`pending_inbound_messages`.`device_id` = ?)) -- binds: [<text of 4 bytes>, <text of 1 bytes>, <text of 2 "
       "bytes>, <integer>]"},
      {"expire pending", [](auto& c) { must(delete_expired_pending_inbound_rows(c, 5, 1)); },
       "DELETE FROM `pending_inbound_messages` WHERE ((`pending_inbound_messages`.`inserted_at` < ?) AND "
       "(`pending_inbound_messages`.`device_id` = ?)) -- binds: [<integer>, <integer>]"},
  };
  for (const auto& c : cases) {
    auto conn = migrated_memory();
    std::vector<std::string> events;
    conn.set_instrumentation([&](const shared::StatementEvent& e) {
      if (e.kind == shared::StatementEvent::Kind::StartQuery) events.emplace_back(e.diagnostic);
    });
    c.call(conn);
    EXPECT_THAT(events, ::testing::ElementsAre(c.diagnostic)) << c.name;
  }
}

TEST(PendingInboundStatements, TheDeleteCountsTheRowsItRemovedAndZeroForAMissingKey) {
  auto conn = migrated_memory();
  must(replace_pending_inbound(conn, "c", "s", "id", bytes({1}), 1));
  EXPECT_EQ(must(delete_pending_inbound_row(conn, "c", "s", "id", 2)), 0);
  EXPECT_EQ(must(delete_pending_inbound_row(conn, "c", "s", "other", 1)), 0);
  EXPECT_EQ(must(delete_pending_inbound_row(conn, "c", "s", "id", 1)), 1);
  EXPECT_EQ(must(delete_pending_inbound_row(conn, "c", "s", "id", 1)), 0);
}

MessageSecretEntry secret(std::string id, int fill, std::int64_t expires_at, std::int64_t message_ts) {
  MessageSecretEntry entry{"chat", "sender", std::move(id), {}, message_ts, expires_at};
  entry.secret.fill(static_cast<std::uint8_t>(fill));
  return entry;
}

TEST(MsgSecretStatements, MergeRules) {
  const struct {
    std::int64_t stored_expiry, put_expiry, want_expiry;
    std::int64_t stored_ts, put_ts, want_ts;
  } cases[] = {
      {100, 200, 200, 0, 50, 50},
      {200, 100, 200, 50, 0, 50},
      {0, 100, 0, 60, 50, 60},
      {100, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto conn = migrated_memory();
    const MessageSecretEntry first = secret("m", 1, c.stored_expiry, c.stored_ts);
    const MessageSecretEntry second = secret("m", 2, c.put_expiry, c.put_ts);
    must(upsert_msg_secrets(conn, std::span(&first, 1), 1));
    must(upsert_msg_secrets(conn, std::span(&second, 1), 1));
    const auto stored = must(read_msg_secret(conn, "chat", "sender", "m", 1));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->secret, ferrule::ferrobase::store_backend::Bytes(32, 2));
    EXPECT_EQ(stored->message_ts, c.want_ts);
    EXPECT_EQ(query_int(conn, "SELECT expires_at FROM msg_secrets"), c.want_expiry);
  }
}

TEST(MsgSecretStatements, ChunksInOneTransactionAndPrunesInclusively) {
  auto conn = migrated_memory();
  std::vector<MessageSecretEntry> entries;
  for (int i = 0; i < 250; ++i) entries.push_back(secret("m" + std::to_string(i), i, 1000 + i, 0));
  std::size_t statements = 0;
  conn.set_instrumentation([&](const shared::StatementEvent& e) {
    if (e.kind == shared::StatementEvent::Kind::StartQuery) ++statements;
  });
  // The third chunk fails (a NUL inside a text): none of the 250 stay.
  entries[240].msg_id = std::string("bad\0id", 6);
  auto failed = shared::with_transaction(conn, shared::TransactionMode::Immediate,
                                         [&] { return upsert_msg_secrets(conn, entries, 1); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), shared::QueryError::Kind::InvalidCString);
  EXPECT_EQ(statements, 3u);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM msg_secrets"), 0);
  entries[240].msg_id = "m240";
  ASSERT_TRUE(shared::with_transaction(conn, shared::TransactionMode::Immediate,
                                       [&] { return upsert_msg_secrets(conn, entries, 1); }));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM msg_secrets"), 250);
  const MessageSecretEntry never = secret("never", 1, 0, 0);
  must(upsert_msg_secrets(conn, std::span(&never, 1), 1));
  EXPECT_EQ(must(delete_expired_msg_secret_rows(conn, 1100, 1)), 101u);  // deadlines 1000..1100
  EXPECT_EQ(must(delete_expired_msg_secret_rows(conn, 5000, 2)), 0u);
  EXPECT_TRUE(must(read_msg_secret(conn, "chat", "sender", "never", 1)).has_value());
  EXPECT_TRUE(must(read_msg_secret(conn, "chat", "sender", "m101", 1)).has_value());
  EXPECT_FALSE(must(read_msg_secret(conn, "chat", "sender", "m100", 1)).has_value());
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
