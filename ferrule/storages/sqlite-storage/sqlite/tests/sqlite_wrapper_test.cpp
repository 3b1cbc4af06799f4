#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/sqlite/statement.h"
#include "ferrule/storages/sqlite-storage/sqlite/transaction.h"

namespace ferrule::storages::sqlite_storage::sqlite {
namespace {

class SqliteWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open_memory();
    ASSERT_TRUE(opened) << opened.error().message;
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(db().execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB, score REAL)"));
  }
  Connection& db() { return *conn_; }

  std::int64_t count() {
    auto stmt = db().prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_int64(0);
  }

  std::optional<Connection> conn_;
};

TEST_F(SqliteWrapper, BindsAndReadsEveryType) {
  auto insert = db().prepare("INSERT INTO t (id, name, data, score) VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert);
  const std::array<std::byte, 3> blob{std::byte{0}, std::byte{0xff}, std::byte{7}};
  ASSERT_TRUE(insert->bind_all(std::int64_t{1} << 40, std::string_view("caf\xc3\xa9\0x", 7),
                               std::span<const std::byte>(blob), 2.5));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db().changes(), 1);
  EXPECT_EQ(db().last_insert_rowid(), std::int64_t{1} << 40);

  auto select = db().prepare("SELECT id, name, data, score FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->column_int64(0), std::int64_t{1} << 40);
  EXPECT_EQ(select->column_text(1), std::string_view("caf\xc3\xa9\0x", 7)) << "embedded NUL kept";
  const auto read = select->column_blob(2);
  EXPECT_EQ(std::vector<std::byte>(read.begin(), read.end()), std::vector<std::byte>(blob.begin(), blob.end()));
  EXPECT_DOUBLE_EQ(select->column_double(3), 2.5);
  EXPECT_EQ(select->column_name(3), "score");
  EXPECT_FALSE(select->step().value());
}

TEST_F(SqliteWrapper, EmptyBlobIsNotNullAndOptionalBindsNull) {
  auto insert = db().prepare("INSERT INTO t (id, name, data) VALUES (?, ?, ?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_all(1, std::optional<std::string_view>{}, std::span<const std::byte>{}));
  ASSERT_TRUE(insert->run());
  auto select = db().prepare("SELECT name, data, typeof(data) FROM t");
  ASSERT_TRUE(select && select->step().value());
  EXPECT_EQ(select->column_type(0), ColumnType::Null);
  EXPECT_EQ(select->column_type(1), ColumnType::Blob);
  EXPECT_EQ(select->column_text(2), "blob");
}

TEST_F(SqliteWrapper, StatementRunsAgainAfterReset) {
  auto insert = db().prepare("INSERT INTO t (name) VALUES (?)");
  ASSERT_TRUE(insert);
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(insert->bind(1, name));
    ASSERT_TRUE(insert->run());
    insert->reset();
  }
  EXPECT_EQ(count(), 3);
}

TEST_F(SqliteWrapper, ErrorsCarryCodeAndMessage) {
  struct Case {
    const char* sql;
    const char* message_part;
  };
  for (const Case& c : {Case{"SELECT * FROM missing", "no such table: missing"},
                        Case{"SELEC 1", "syntax error"},
                        Case{"SELECT 1; SELECT 2", "more than one statement"},
                        Case{"   ", "statement is empty"}}) {
    auto stmt = db().prepare(c.sql);
    ASSERT_FALSE(stmt) << c.sql;
    EXPECT_NE(stmt.error().message.find(c.message_part), std::string::npos)
        << c.sql << ": " << stmt.error().message;
  }
  ASSERT_TRUE(db().execute("CREATE UNIQUE INDEX t_name ON t(name)"));
  ASSERT_TRUE(db().execute("INSERT INTO t (name) VALUES ('x')"));
  auto dup = db().execute("INSERT INTO t (name) VALUES ('x')");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().is_constraint());
  EXPECT_NE(dup.error().extended_code, dup.error().code) << "extended code is kept";
}

TEST_F(SqliteWrapper, FailedStepLeavesStatementReusable) {
  ASSERT_TRUE(db().execute("CREATE UNIQUE INDEX t_name ON t(name)"));
  auto insert = db().prepare("INSERT INTO t (name) VALUES (?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, "x") && insert->run());
  insert->reset();
  EXPECT_FALSE(insert->run());
  ASSERT_TRUE(insert->bind(1, "y"));
  EXPECT_TRUE(insert->run());
  EXPECT_EQ(count(), 2);
}

TEST_F(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute("INSERT INTO t (name) VALUES ('dropped')"));
  }
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::begin(db(), TransactionMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute("INSERT INTO t (name) VALUES ('kept')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteWrapper, SavepointsNestAndRollBackIndependently) {
  auto outer = Savepoint::begin(db(), "outer_sp");
  ASSERT_TRUE(outer);
  ASSERT_TRUE(db().execute("INSERT INTO t (name) VALUES ('outer')"));
  {
    auto inner = Savepoint::begin(db(), "inner_sp");
    ASSERT_TRUE(inner);
    ASSERT_TRUE(db().execute("INSERT INTO t (name) VALUES ('inner')"));
    // dropped without release: only the inner row goes
  }
  EXPECT_EQ(count(), 1);
  ASSERT_TRUE(outer->release());
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteWrapper, SavepointNameMustBeAnIdentifier) {
  for (const char* bad : {"", "1abc", "a b", "x; DROP TABLE t", "sp'"}) {
    auto sp = Savepoint::begin(db(), bad);
    ASSERT_FALSE(sp) << bad;
    EXPECT_EQ(sp.error().message, "invalid savepoint name");
  }
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(db().prepare("SELECT 1 FROM t")) << "table still there";
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite
