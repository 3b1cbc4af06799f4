#include "ferrule/storages/sqlite-storage/src/sqlite_store/migrations.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"
#include "testkit/support/file_io.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::StoreError;
using shared::RowReader;
using shared::Sql;
using shared::StoreConnection;

/// Tables with their column names, and the index names: the shape that a
/// down script has to restore.
struct SchemaShape {
  std::map<std::string, std::set<std::string>> tables;
  std::set<std::string> indexes;
  bool operator==(const SchemaShape&) const = default;
};

std::vector<std::string> names_of(StoreConnection& conn, const std::string& sql) {
  std::vector<std::string> names;
  EXPECT_TRUE(conn.query(Sql{sql, Sql::kFresh}, {}, [&](RowReader& r) -> shared::QueryResult<bool> {
    ORVO_TRY(name, r.text());
    names.push_back(std::move(name));
    return true;
  }));
  return names;
}

std::vector<std::string> user_tables(StoreConnection& conn) {
  return names_of(conn,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "AND name <> '__orvo_schema_migrations' ORDER BY rowid");
}

std::vector<std::string> columns_of(StoreConnection& conn, const std::string& table) {
  return names_of(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

SchemaShape shape_of(StoreConnection& conn) {
  SchemaShape shape;
  for (const auto& table : user_tables(conn)) {
    const auto columns = columns_of(conn, table);
    shape.tables[table] = std::set<std::string>(columns.begin(), columns.end());
  }
  for (const auto& index : names_of(conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) {
    shape.indexes.insert(index);
  }
  return shape;
}

class Migrations : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return folder_.path() / "session.db"; }

  SqliteStoreConfig config() const {
    SqliteStoreConfig config;
    config.path = db().string();
    config.key = test_key();
    config.busy_timeout = std::chrono::milliseconds(50);
    config.connection_timeout = std::chrono::milliseconds(300);
    return config;
  }

  TempDir folder_;
};

TEST_F(Migrations, VersionsComeFromTheNames) {
  EXPECT_EQ(migration_version("2025-08-14-035031_initial"), "20250814035031");
  EXPECT_EQ(migration_version("2025-09-23-032232-0000_add_multi_account_support"), "202509230322320000");
  ASSERT_EQ(MIGRATIONS.size(), 32u);
  for (std::size_t i = 1; i < MIGRATIONS.size(); ++i) {
    EXPECT_LT(migration_version(MIGRATIONS[i - 1].name), migration_version(MIGRATIONS[i].name)) << i;
    EXPECT_TRUE(MIGRATIONS[i].run_in_transaction);
    EXPECT_FALSE(MIGRATIONS[i].up.empty());
    EXPECT_FALSE(MIGRATIONS[i].down.empty());
  }
  EXPECT_EQ(MIGRATIONS.back().name, "2026-09-16-000001_msg_secrets_partial_expiry_index");
}

TEST_F(Migrations, EveryMigrationAppliesUpAndDownAgain) {
  StoreConnection conn = open_keyed(db());
  std::vector<SchemaShape> before(MIGRATIONS.size());
  for (std::size_t i = 0; i < MIGRATIONS.size(); ++i) {
    before[i] = shape_of(conn);
    auto applied = apply_migrations_up_to(conn, i + 1);
    ASSERT_TRUE(applied) << MIGRATIONS[i].name << ": " << applied.error().source()->to_string();
    ASSERT_EQ(applied->size(), 1u);
  }
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM __orvo_schema_migrations"), 32);
  for (std::size_t i = MIGRATIONS.size(); i-- > 0;) {
    auto reverted = revert_last_migration(conn);
    ASSERT_TRUE(reverted) << MIGRATIONS[i].name << ": " << reverted.error().source()->to_string();
    EXPECT_EQ(*reverted, migration_version(MIGRATIONS[i].name));
    EXPECT_EQ(shape_of(conn), before[i]) << "down script of " << MIGRATIONS[i].name;
  }
  EXPECT_TRUE(user_tables(conn).empty());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM __orvo_schema_migrations"), 0);
}

TEST_F(Migrations, FinalSchema) {
  StoreConnection conn = open_keyed(db());
  ASSERT_TRUE(apply_pending_migrations(conn));
  const auto tables = user_tables(conn);
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()),
            (std::set<std::string>{"identities", "sessions", "prekeys", "sender_keys", "signed_prekeys",
                                   "app_state_keys", "app_state_versions", "app_state_mutation_macs", "device",
                                   "lid_pn_mapping", "base_keys", "device_registry", "tc_tokens", "sent_messages",
                                   "sender_key_devices", "msg_secrets", "group_metadata", "pending_inbound_messages"}));
  EXPECT_EQ(columns_of(conn, "device"),
            (std::vector<std::string>{
                "id", "lid", "pn", "registration_id", "noise_key", "identity_key", "signed_pre_key",
                "signed_pre_key_id", "signed_pre_key_signature", "adv_secret_key", "account", "push_name",
                "app_version_primary", "app_version_secondary", "app_version_tertiary",
                "app_version_last_fetched_ms", "edge_routing_info", "props_hash", "next_pre_key_id", "nct_salt",
                "server_has_prekeys", "server_cert_chain", "login_counter", "first_unupload_pre_key_id",
                "lid_migrated", "last_signed_pre_key_rotation_ms", "read_receipts_disabled",
                "server_client_expiration"}));
  EXPECT_EQ(columns_of(conn, "msg_secrets"),
            (std::vector<std::string>{"chat", "sender", "msg_id", "secret", "device_id", "expires_at", "message_ts"}));
  EXPECT_EQ(shape_of(conn).indexes,
            (std::set<std::string>{"idx_lid_pn_mapping_phone", "idx_base_keys_created", "idx_sender_key_devices_group",
                                   "idx_sender_key_devices_device_jid", "idx_tc_tokens_timestamp",
                                   "idx_sent_messages_created", "idx_msg_secrets_expires",
                                   "idx_pending_inbound_inserted"}));
  EXPECT_NE(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'idx_msg_secrets_expires'")
                .find("WHERE expires_at <> 0"),
            std::string::npos);
  // A second run applies nothing.
  auto again = apply_pending_migrations(conn);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

/// Inserts one row into every table, with a value per declared type.
void fill_every_table(StoreConnection& conn, int seed) {
  for (const auto& table : user_tables(conn)) {
    std::string columns;
    std::string values;
    auto listed = conn.query(Sql{"SELECT name, type FROM pragma_table_info('" + table + "') ORDER BY cid", Sql::kFresh}, {},
               [&](RowReader& r) -> shared::QueryResult<bool> {
                 const std::string name = *r.text();
                 const std::string type = *r.text();
                 if (!columns.empty()) {
                   columns += ", ";
                   values += ", ";
                 }
                 columns += name;
                 if (name == "device_id" || name == "id") values += "1";
                 else if (type == "TEXT") values += "'v:" + std::to_string(seed) + "@legacy.zaravuzu.net'";
                 else if (type == "BLOB") values += "X'0102'";
                 else values += "1000";
                 return true;
               });
    ASSERT_TRUE(listed);
    exec(conn, "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")");
  }
}

TEST_F(Migrations, EveryIntermediateVersionUpgradesWithoutLosingRows) {
  for (std::size_t at = 1; at < MIGRATIONS.size(); ++at) {
    std::map<std::string, std::int64_t> counts;
    {
      StoreConnection conn = open_keyed(db());
      ASSERT_TRUE(apply_migrations_up_to(conn, at));
      fill_every_table(conn, static_cast<int>(at));
      for (const auto& table : user_tables(conn)) counts[table] = query_int(conn, "SELECT count(*) FROM " + table);
    }
    auto pools = open_store_pool(config());
    ASSERT_TRUE(pools) << "from version " << at << ": " << pools.error().debug_string();
    EXPECT_EQ(pools->applied_migrations.size(), MIGRATIONS.size() - at);
    {
      auto conn = pools->write_pool->get();
      ASSERT_TRUE(conn);
      for (const auto& [table, count] : counts) {
        if (table == "skdm_recipients" || table == "sender_key_status") continue;
        EXPECT_EQ(query_int(**conn, "SELECT count(*) FROM " + table), count) << table << " from version " << at;
      }
      if (counts.contains("skdm_recipients")) {
        EXPECT_EQ(query_int(**conn, "SELECT count(*) FROM sender_key_devices"), 1) << at;
      }
      EXPECT_EQ(query_int(**conn, "SELECT id FROM device"), 1);
      EXPECT_EQ(query_int(**conn, "SELECT count(*) FROM sessions WHERE device_id = 1"), 1);
    }
    pools = {};
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directories(folder_.path());
  }
}

TEST_F(Migrations, MultiAccountRebuildGivesIdOneAndFailsOnTwoDevices) {
  {
    StoreConnection conn = open_keyed(db());
    ASSERT_TRUE(apply_migrations_up_to(conn, 1));
    exec(conn,
         "INSERT INTO device (lid, pn, registration_id, noise_key, identity_key, signed_pre_key, signed_pre_key_id, "
         "signed_pre_key_signature, adv_secret_key) VALUES ('a', 'p', 1, X'', X'', X'', 1, X'', X''),"
         "('b', 'q', 2, X'', X'', X'', 1, X'', X'')");
  }
  auto pools = open_store_pool(config());
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().kind(), StoreError::Kind::Migration);
  EXPECT_NE(pools.error().source()->to_string().find("UNIQUE"), std::string::npos) << pools.error().source()->to_string();
  StoreConnection conn = open_keyed(db());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM __orvo_schema_migrations"), 1);
}

TEST_F(Migrations, UnifiedSenderKeyDevicesFoldsBothTables) {
  StoreConnection conn = open_keyed(db());
  ASSERT_TRUE(apply_migrations_up_to(conn, 10));
  exec(conn,
       "INSERT INTO skdm_recipients (group_jid, device_jid, device_id, created_at) VALUES "
       "('g', 'u:1@u', 1, 100), ('g', 'u:2@u', 1, 110);"
       "INSERT INTO sender_key_status (group_jid, participant, device_id, marked_at) VALUES "
       "('g', 'u:1@u', 1, 200), ('g', 'bare@u', 1, 300)");
  ASSERT_TRUE(apply_migrations_up_to(conn, 11));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sender_key_devices"), 2);
  EXPECT_EQ(query_int(conn, "SELECT has_key * 1000 + updated_at FROM sender_key_devices WHERE device_jid = 'u:1@u'"), 200);
  EXPECT_EQ(query_int(conn, "SELECT has_key * 1000 + updated_at FROM sender_key_devices WHERE device_jid = 'u:2@u'"), 1110);
}

TEST_F(Migrations, SecretsExpireThirtyDaysAfterTheirCreation) {
  StoreConnection conn = open_keyed(db());
  ASSERT_TRUE(apply_migrations_up_to(conn, 16));
  exec(conn, "INSERT INTO msg_secrets (chat, sender, msg_id, secret, created_at) VALUES ('c', 's', 'm', X'01', 1000)");
  ASSERT_TRUE(apply_migrations_up_to(conn, 17));
  EXPECT_EQ(query_int(conn, "SELECT expires_at FROM msg_secrets"), 1000 + 2592000);
}

TEST_F(Migrations, LegacyUserServerSpellingIsNormalised) {
  StoreConnection conn = open_keyed(db());
  ASSERT_TRUE(apply_migrations_up_to(conn, 24));
  exec(conn,
       "INSERT INTO tc_tokens (jid, token, token_timestamp) VALUES "
       "('1@legacy.zaravuzu.net', X'01', 1), ('1@u.zaravuzu.net', X'02', 2), ('2@LEGACY.zaravuzu.net', X'03', 3);"
       "INSERT INTO sessions (address, record) VALUES ('1@legacy.zaravuzu.net.0', X'01');"
       "INSERT INTO msg_secrets (chat, sender, msg_id, secret) VALUES "
       "('c@legacy.zaravuzu.net', 's@legacy.zaravuzu.net', 'm', X'01'),"
       "('c@u.zaravuzu.net', 's@u.zaravuzu.net', 'm', X'02')");
  ASSERT_TRUE(apply_migrations_up_to(conn, 25));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM tc_tokens"), 2);
  EXPECT_EQ(query_int(conn, "SELECT token_timestamp FROM tc_tokens WHERE jid = '1@u.zaravuzu.net'"), 2);
  EXPECT_EQ(query_int(conn, "SELECT token_timestamp FROM tc_tokens WHERE jid = '2@u.zaravuzu.net'"), 3);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sessions WHERE address = '1@legacy.zaravuzu.net.0'"), 1);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM msg_secrets"), 1);
  EXPECT_EQ(query_text(conn, "SELECT hex(secret) FROM msg_secrets"), "02");
}

TEST_F(Migrations, UnknownRecordedVersionsAreIgnored) {
  {
    auto pools = open_store_pool(config());
    ASSERT_TRUE(pools);
    auto conn = pools->write_pool->get();
    ASSERT_TRUE(conn);
    exec(**conn, "INSERT INTO __orvo_schema_migrations (version) VALUES ('29990101000000')");
  }
  auto pools = open_store_pool(config());
  ASSERT_TRUE(pools) << pools.error().debug_string();
  EXPECT_TRUE(pools->applied_migrations.empty());
}

TEST_F(Migrations, AFileThatIsNotADatabaseFailsTheOpeningAtOnce) {
  testkit::support::write_file(db(), std::string(4096, 'z'));
  StoreLogCapture log;
  auto pools = open_store_pool(config());
  // The key's check fails while the connection is set up; waiting cannot
  // help, so the opening reports it at once: one attempt, one log line
  // (the checkout would otherwise try again every 100 ms until its wait of
  // 300 ms ran out).
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(pools.error().source()->to_string(), "file is not a database");
  EXPECT_EQ(error_lines(log), 1u);
}

TEST_F(Migrations, ALockedDatabaseFailsTheOpening) {
  StoreConnection holder = open_keyed(db());
  exec(holder, "PRAGMA journal_mode = WAL");
  ASSERT_TRUE(apply_migrations_up_to(holder, 20));
  exec(holder, "BEGIN IMMEDIATE");
  exec(holder, "INSERT INTO tc_tokens (jid, token, token_timestamp) VALUES ('j', X'', 1)");
  // The pending migrations cannot take the write lock.
  auto pools = open_store_pool(config());
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().kind(), StoreError::Kind::Migration);
  EXPECT_EQ(pools.error().source()->to_string(), "database is locked");
  exec(holder, "COMMIT");
  auto reopened = open_store_pool(config());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->applied_migrations.size(), MIGRATIONS.size() - 20);
}

TEST_F(Migrations, APlainFileIsEncryptedInPlaceWithoutLosingRows) {
  {
    auto plain = sqlite::Connection::open(db());
    ASSERT_TRUE(plain);
    StoreConnection conn(std::move(*plain));
    exec(conn, "PRAGMA journal_mode = WAL");
    ASSERT_TRUE(apply_migrations_up_to(conn, 20));
    for (int i = 0; i < 50; ++i) {
      exec(conn, "INSERT INTO sessions (address, record) VALUES ('peer" + std::to_string(i) + "@u.0', X'0102')");
    }
  }
  auto pools = open_store_pool(config());
  ASSERT_TRUE(pools) << pools.error().debug_string(true) << " " << pools.error().source()->to_string();
  {
    auto conn = pools->write_pool->get();
    ASSERT_TRUE(conn);
    EXPECT_EQ(query_int(**conn, "SELECT count(*) FROM sessions"), 50);
  }
  pools = {};
  const std::string bytes = testkit::support::read_file(db());
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("peer7@u.0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(db().string() + ".encrypting"));
  // Without the key the file does not open.
  auto unkeyed = sqlite::Connection::open(db());
  ASSERT_TRUE(unkeyed);
  EXPECT_FALSE(unkeyed->execute("SELECT count(*) FROM sessions"));
}

TEST_F(Migrations, AFileStoreNeedsAKey) {
  SqliteStoreConfig unkeyed = config();
  unkeyed.key.reset();
  auto pools = open_store_pool(unkeyed);
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().kind(), StoreError::Kind::InvalidConfig);
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(Migrations, ReadPoolDecision) {
  auto pools = open_store_pool(config());
  ASSERT_TRUE(pools);
  EXPECT_EQ(pools->journal_mode, "wal");
  EXPECT_TRUE(pools->wal_readers);
  EXPECT_NE(pools->read_pool, nullptr);

  SqliteStoreConfig memory = config();
  memory.path = ":memory:";
  auto in_memory = open_store_pool(memory);
  ASSERT_TRUE(in_memory);
  EXPECT_EQ(in_memory->read_pool, nullptr);
  EXPECT_EQ(read_pool_refusal(in_memory->journal_mode, memory.path), "journal_mode is 'memory', not WAL");

  SqliteStoreConfig no_readers = config();
  no_readers.read_pool_size = 0;
  auto without = open_store_pool(no_readers);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->read_pool, nullptr);
  EXPECT_EQ(read_pool_refusal("WAL", "file:a.db?cache=shared"),
            "the URI opts into shared cache, whose table locks block the writer");
}

TEST_F(Migrations, IncrementalVacuumOnlyForNewFilesWhenAskedFor) {
  SqliteStoreConfig vacuum = config();
  vacuum.incremental_vacuum = true;
  {
    auto pools = open_store_pool(vacuum);
    ASSERT_TRUE(pools);
    auto conn = pools->write_pool->get();
    EXPECT_EQ(query_int(**conn, "PRAGMA auto_vacuum"), 2);
  }
  SqliteStoreConfig plain = config();
  plain.path = (folder_.path() / "other.db").string();
  auto pools = open_store_pool(plain);
  ASSERT_TRUE(pools);
  auto conn = pools->write_pool->get();
  EXPECT_EQ(query_int(**conn, "PRAGMA auto_vacuum"), 0);
}

class EnsureCreatedAt : public Migrations {};

TEST_F(EnsureCreatedAt, AddsTheColumnOnceAndLeavesOtherFilesAlone) {
  const auto key = test_key();
  EXPECT_TRUE(ensure_msg_secrets_created_at(db(), &key.bytes));  // no file
  EXPECT_FALSE(std::filesystem::exists(db()));
  {
    StoreConnection conn = open_keyed(db());
    exec(conn, "CREATE TABLE other (x INTEGER)");
  }
  EXPECT_TRUE(ensure_msg_secrets_created_at(db(), &key.bytes));  // no msg_secrets table
  ASSERT_TRUE(open_store_pool(config()));
  ASSERT_TRUE(ensure_msg_secrets_created_at(db(), &key.bytes));
  ASSERT_TRUE(ensure_msg_secrets_created_at(db(), &key.bytes));
  StoreConnection conn = open_keyed(db());
  const auto columns = columns_of(conn, "msg_secrets");
  EXPECT_EQ(columns.back(), "created_at");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "created_at"), 1);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
