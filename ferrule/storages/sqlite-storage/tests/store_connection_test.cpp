#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/busy_retry.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::shared {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using DbKind = QueryError::DatabaseErrorKind;

StoreConnection memory_with_table() {
  auto conn = sqlite::Connection::open_memory();
  EXPECT_TRUE(conn);
  StoreConnection store(std::move(*conn));
  exec(store, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT)");
  return store;
}

TEST(BusyTest, OnlyUnclassifiedLockedOrBusy) {
  const struct {
    QueryError error;
    bool busy;
  } cases[] = {
      {QueryError::database(DbKind::Unknown, "database is locked"), true},
      {QueryError::database(DbKind::Unknown, "database table is locked: t"), true},
      {QueryError::database(DbKind::Unknown, "resource busy"), true},
      {QueryError::database(DbKind::Unknown, "database is Locked"), false},
      {QueryError::database(DbKind::Unknown, "BUSY"), false},
      {QueryError::database(DbKind::UniqueViolation, "UNIQUE constraint failed: busy.locked"), false},
      {QueryError::not_found(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_busy(), c.busy) << c.error.to_string();
}

TEST(QueryErrorDebug, FormsAreFixedPerKindAndNestInsideTheStoreError) {
  const struct {
    QueryError error;
    const char* compact;
    const char* pretty;
  } cases[] = {
      {QueryError::database(DbKind::UniqueViolation, "UNIQUE constraint failed: t.id"),
       R"(DatabaseError(UniqueViolation, "UNIQUE constraint failed: t.id"))",
       "DatabaseError(\n    UniqueViolation,\n    \"UNIQUE constraint failed: t.id\",\n)"},
      {QueryError::deserialization("bad \"x\"\n"), R"(DeserializationError("bad \"x\"\n"))",
       R"(DeserializationError("bad \"x\"\n"))"},
      {QueryError::builder("b"), R"(QueryBuilderError("b"))", R"(QueryBuilderError("b"))"},
      {QueryError::not_found(), "NotFound", "NotFound"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug_string(), c.compact);
    EXPECT_EQ(c.error.debug_string(/*pretty=*/true), c.pretty);
  }
  EXPECT_EQ(to_store_error(cases[0].error).debug_string(/*pretty=*/true),
            "Database(\n    DatabaseError(\n        UniqueViolation,\n        \"UNIQUE constraint failed: t.id\",\n    ),\n)");
  EXPECT_EQ(PoolError(std::string("database is locked")).debug_string(),
            R"(Error("timed out waiting for connection: database is locked"))");
}

TEST(BusyRetry, TheWarningNamesTheOperationTheAttemptTheWaitAndTheError) {
  const auto locked = QueryError::database(DbKind::Unknown, "database is locked");
  EXPECT_EQ(retry_warning("session_write", 1, 20, locked), "session_write busy/locked, retry 2/6 in 20ms: database is locked");
  const struct {
    int attempt;
    std::uint64_t delay_ms;
    bool retried;
  } cases[] = {{0, 10, true}, {1, 20, true}, {4, 160, true}, {5, 160, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay_ms(c.attempt), c.delay_ms) << c.attempt;
    EXPECT_EQ(should_retry(locked, c.attempt), c.retried) << c.attempt;
  }
}

TEST(RowLoading, ConversionErrors) {
  StoreConnection conn = memory_with_table();
  exec(conn, "INSERT INTO t (id, name, note) VALUES (1, 'a', NULL)");
  const struct {
    const char* sql;
    std::function<QueryResult<int>(RowReader&)> decode;
    std::string error;
  } cases[] = {
      {"SELECT note FROM t", [](RowReader& r) -> QueryResult<int> { ORVO_TRY_VOID(r.text()); return 0; },
       "Unexpected null for non-null column"},
      {"SELECT name FROM t", [](RowReader& r) -> QueryResult<int> { (void)r.text(); ORVO_TRY_VOID(r.text()); return 0; },
       "Unexpected end of row"},
      {"SELECT name FROM t", [](RowReader& r) -> QueryResult<int> { ORVO_TRY_VOID(r.i64()); return 0; },
       "Error deserializing field 'name': expected an integer"},
      {"SELECT 4294967296 AS big", [](RowReader& r) -> QueryResult<int> { ORVO_TRY_VOID(r.i32()); return 0; },
       "Error deserializing field 'big': integer out of 32-bit range"},
  };
  for (const auto& c : cases) {
    auto row = conn.load_first<int>(Sql{c.sql, Sql::kFresh}, {}, c.decode);
    ASSERT_FALSE(row) << c.sql;
    EXPECT_EQ(row.error().kind(), QueryError::Kind::DeserializationError);
    EXPECT_EQ(row.error().to_string(), c.error);
  }
  auto optional = conn.load_first<std::optional<std::string>>(Sql{"SELECT note FROM t", Sql::kFresh}, {},
                                                              [](RowReader& r) { return r.optional_text(); });
  ASSERT_TRUE(optional);
  ASSERT_TRUE(optional->has_value());
  EXPECT_EQ(**optional, std::nullopt);
}

TEST(Statements, CacheBindsAndRefusesNulInText) {
  StoreConnection conn = memory_with_table();
  static constexpr std::string_view kInsert = "INSERT INTO t (id, name) VALUES (?, ?)";
  for (int i = 0; i < 3; ++i) {
    const SqlValue params[] = {std::int64_t{i}, std::string_view("x'); DROP TABLE t; --")};
    ASSERT_TRUE(conn.execute(Sql{kInsert, Sql::kCached}, params));
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  EXPECT_EQ(query_text(conn, "SELECT name FROM t WHERE id = 2"), "x'); DROP TABLE t; --");
  const SqlValue nul[] = {std::int64_t{9}, std::string_view("a\0b", 3)};
  auto refused = conn.execute(Sql{kInsert, Sql::kCached}, nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), QueryError::Kind::InvalidCString);
  const SqlValue duplicate[] = {std::int64_t{1}, std::string_view("y")};
  auto unique = conn.execute(Sql{kInsert, Sql::kCached}, duplicate);
  ASSERT_FALSE(unique);
  EXPECT_EQ(unique.error().database_kind(), DbKind::UniqueViolation);
  // A cached statement never holds the database after use.
  EXPECT_FALSE(conn.raw().in_transaction());
}

TEST(Transactions, NestingRollbackAndFailure) {
  StoreConnection conn = memory_with_table();
  ASSERT_TRUE(conn.begin_transaction());
  EXPECT_EQ(conn.transaction_depth(), 1u);
  exec(conn, "INSERT INTO t (id, name) VALUES (1, 'kept')");
  ASSERT_TRUE(conn.begin_transaction());
  EXPECT_EQ(conn.transaction_depth(), 2u);
  exec(conn, "INSERT INTO t (id, name) VALUES (2, 'undone')");
  ASSERT_TRUE(conn.rollback_transaction());
  ASSERT_TRUE(conn.commit_transaction());
  EXPECT_EQ(conn.transaction_depth(), std::nullopt);
  EXPECT_EQ(query_int(conn, "SELECT sum(id) FROM t"), 1);
  EXPECT_EQ(conn.commit_transaction().error().kind(), QueryError::Kind::NotInTransaction);

  // A failing second statement leaves no effect of the first.
  auto failed = with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
    const SqlValue first[] = {std::int64_t{3}, std::string_view("a")};
    ORVO_TRY_VOID(conn.execute(Sql{"INSERT INTO t (id, name) VALUES (?, ?)", Sql::kFresh}, first));
    const SqlValue second[] = {std::int64_t{3}, std::string_view("b")};
    ORVO_TRY_VOID(conn.execute(Sql{"INSERT INTO t (id, name) VALUES (?, ?)", Sql::kFresh}, second));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(conn.transaction_depth(), std::nullopt);
}

TEST(Transactions, AFailedCommitRollsBackAndReportsTheCommitError) {
  StoreConnection conn = memory_with_table();
  exec(conn, "PRAGMA foreign_keys = ON");
  exec(conn, "CREATE TABLE child (parent INTEGER REFERENCES t (id) DEFERRABLE INITIALLY DEFERRED)");
  auto committed = with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
    ORVO_TRY_VOID(conn.execute(Sql{"INSERT INTO child (parent) VALUES (42)", Sql::kFresh}, {}));
    return {};
  });
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().to_string(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(conn.transaction_depth(), std::nullopt);
  EXPECT_FALSE(conn.is_transaction_manager_broken());
  EXPECT_FALSE(conn.raw().in_transaction());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM child"), 0);
}

TEST(Transactions, ImmediateBeginReportsALockedDatabase) {
  TempDir folder;
  const auto path = folder.path() / "t.db";
  StoreConnection a = open_keyed(path);
  StoreConnection b = open_keyed(path);
  exec(a, "CREATE TABLE t (x INTEGER)");
  ASSERT_TRUE(a.begin_transaction(TransactionMode::Immediate));
  auto blocked = b.begin_transaction(TransactionMode::Immediate);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is_busy()) << blocked.error().to_string();
  EXPECT_EQ(b.transaction_depth(), std::nullopt);
  ASSERT_TRUE(a.commit_transaction());
  ASSERT_TRUE(b.begin_transaction(TransactionMode::Immediate));
  ASSERT_TRUE(b.rollback_transaction());
}

TEST(ConnectionPool, TimesOutWhenAllAreOutAndReusesConnections) {
  int opened = 0;
  auto pool = ConnectionPool::create({.max_size = 1, .connection_timeout = std::chrono::milliseconds(150)}, [&]() {
    ++opened;
    auto conn = sqlite::Connection::open_memory();
    return std::expected<StoreConnection, ferrule::ferrobase::store_backend::StoreError>(StoreConnection(std::move(*conn)));
  });
  {
    auto first = pool->get();
    ASSERT_TRUE(first);
    auto second = pool->get();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Connection);
    EXPECT_EQ(second.error().source()->to_string(), "timed out waiting for connection");
  }
  auto again = pool->get();
  ASSERT_TRUE(again);
  EXPECT_EQ(opened, 1);

}

/// A pool whose every open fails with `message` (SQLite's unclassified class).
struct FailingPool {
  explicit FailingPool(std::string failure) : message(std::move(failure)) {
    pool = ConnectionPool::create({.max_size = 2, .connection_timeout = std::chrono::milliseconds(300)}, [this]() {
      ++attempts;
      return std::expected<StoreConnection, ferrule::ferrobase::store_backend::StoreError>(
          std::unexpected(to_store_error(QueryError::database(DbKind::Unknown, message))));
    });
  }
  std::string message;
  std::atomic<int> attempts = 0;
  std::shared_ptr<ConnectionPool> pool;
};

TEST(ConnectionPool, AnOpenFailureThatWaitingCannotFixFailsTheCheckoutAtOnce) {
  StoreLogCapture log;
  FailingPool failing("file is not a database");
  auto none = failing.pool->get();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Database);
  EXPECT_EQ(none.error().source()->to_string(), "file is not a database");
  EXPECT_EQ(failing.attempts, 1);
  EXPECT_EQ(error_lines(log), 1u);
}

TEST(ConnectionPool, ABusyOpenIsTriedAgainUntilTheWaitEndsAndLoggedOnce) {
  StoreLogCapture log;
  FailingPool failing("database is locked");
  auto none = failing.pool->get();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Connection);
  EXPECT_EQ(none.error().source()->to_string(), "timed out waiting for connection: database is locked");
  EXPECT_GT(failing.attempts, 1);
  EXPECT_EQ(error_lines(log), 1u);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::shared
