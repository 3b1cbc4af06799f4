// The SQLite features the project relies on, checked on this build of
// SQLCipher: encryption, re-encryption by export, FTS5 and JSON.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/sqlite/statement.h"
#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::storages::sqlite_storage::sqlite {
namespace {

namespace fs = std::filesystem;
using Key = std::array<std::byte, 32>;

Key make_key(unsigned char fill) {
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::byte(fill + i);
  return key;
}

class SqlCipher : public ::testing::Test {
 protected:
  Connection open(const fs::path& path) {
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn) << conn.error().message;
    return std::move(*conn);
  }

  static std::string query_text(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << (stmt ? "" : stmt.error().message);
    if (!stmt) return {};
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? std::string(stmt->column_text(0)) : std::string();
  }

  testkit::support::TempDir dir_{"orvo-sqlcipher"};
};

TEST_F(SqlCipher, ReportsCipherVersion) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  const std::string version = query_text(*conn, "PRAGMA cipher_version");
  EXPECT_TRUE(version.starts_with("4.")) << version;
}

TEST_F(SqlCipher, KeyedDatabaseNeedsTheRightKey) {
  const fs::path path = dir_ / "keyed.db";
  {
    Connection conn = open(path);
    ASSERT_TRUE(conn.key(make_key(1)));
    ASSERT_TRUE(conn.execute("CREATE TABLE secret (v TEXT); INSERT INTO secret VALUES ('hidden words')"));
  }
  // Nothing of the plaintext lies on disk.
  const std::string bytes = testkit::support::read_file(path);
  EXPECT_EQ(bytes.find("hidden words"), std::string::npos);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);

  {
    Connection no_key = open(path);
    auto read = no_key.execute("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_not_a_database());
    EXPECT_EQ(read.error().message, "file is not a database");
  }
  {
    Connection wrong = open(path);
    ASSERT_TRUE(wrong.key(make_key(2)));
    auto read = wrong.prepare("SELECT v FROM secret");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "file is not a database");
  }
  Connection right = open(path);
  ASSERT_TRUE(right.key(make_key(1)));
  EXPECT_EQ(query_text(right, "SELECT v FROM secret"), "hidden words");
}

TEST_F(SqlCipher, ExportCopiesPlainDatabaseIntoKeyedOne) {
  const fs::path plain_path = dir_ / "plain.db";
  const fs::path keyed_path = dir_ / "keyed.db";
  Connection plain = open(plain_path);
  ASSERT_TRUE(plain.execute("CREATE TABLE m (id INTEGER PRIMARY KEY, body TEXT);"
                            "INSERT INTO m (body) VALUES ('one'), ('two'), ('three');"));

  // The key of the attached database is bound, never spliced into the SQL.
  auto attach = plain.prepare("ATTACH DATABASE ?1 AS encrypted KEY ?2");
  ASSERT_TRUE(attach);
  const std::string raw_key = "x'" + std::string(64, 'a') + "'";
  ASSERT_TRUE(attach->bind_all(keyed_path.string(), raw_key));
  ASSERT_TRUE(attach->run());
  ASSERT_TRUE(plain.execute("SELECT sqlcipher_export('encrypted')"));
  ASSERT_TRUE(plain.execute("DETACH DATABASE encrypted"));

  Connection keyed = open(keyed_path);
  Key key;
  key.fill(std::byte{0xaa});
  ASSERT_TRUE(keyed.key(key));
  EXPECT_EQ(query_text(keyed, "SELECT group_concat(body, ',') FROM (SELECT body FROM m ORDER BY id)"),
            "one,two,three");
  Connection unkeyed = open(keyed_path);
  EXPECT_FALSE(unkeyed.execute("SELECT * FROM m"));
}

TEST_F(SqlCipher, Fts5TrigramAndContentlessDelete) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute(
      "CREATE VIRTUAL TABLE search USING fts5(body, tokenize='trigram', content='', contentless_delete=1)"));
  auto insert = conn->prepare("INSERT INTO search (rowid, body) VALUES (?, ?)");
  ASSERT_TRUE(insert);
  for (auto [id, body] : {std::pair{1, "meet at the station"}, std::pair{2, "stationery order"},
                          std::pair{3, "nothing here"}}) {
    ASSERT_TRUE(insert->bind_all(id, body));
    ASSERT_TRUE(insert->run());
    insert->reset();
  }
  EXPECT_EQ(query_text(*conn, "SELECT group_concat(rowid) FROM search WHERE search MATCH 'tati'"), "1,2");
  // contentless_delete lets rows of a contentless table be deleted.
  ASSERT_TRUE(conn->execute("DELETE FROM search WHERE rowid = 1"));
  EXPECT_EQ(query_text(*conn, "SELECT group_concat(rowid) FROM search WHERE search MATCH 'tati'"), "2");
}

TEST_F(SqlCipher, JsonFunctions) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_text(*conn, R"(SELECT json_extract('{"kind":"text","body":"hi"}', '$.body'))"), "hi");
  EXPECT_EQ(query_text(*conn, R"(SELECT json_object('kind', 'image', 'n', 2))"), R"({"kind":"image","n":2})");
  EXPECT_EQ(query_text(*conn, R"(SELECT count(*) FROM json_each('[1,2,3]'))"), "3");
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite
