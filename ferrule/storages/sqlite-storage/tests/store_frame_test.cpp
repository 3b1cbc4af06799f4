// The store's operation frames against a second, real connection to the
// same file that takes the database's locks: a named write waits out a
// writer that commits, retries on the fixed schedule and gives up after six
// attempts with the database's own error; a batch whose commit is refused
// runs its whole transaction again over the same inputs; reads are never
// retried.
//
// The store here runs over a plain file in rollback-journal mode (its own
// pool, no key, no SQLite busy wait): there a reader's shared lock refuses
// a writer's COMMIT and an exclusive lock refuses readers, which WAL mode
// never does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <mutex>

#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::AppStateMutationMac;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// What the store's connection runs, in order: "BEGIN", "COMMIT",
/// "ROLLBACK" and the first word of every other statement.
class StatementLog {
 public:
  void record(const shared::StatementEvent& event) {
    if (event.kind == shared::StatementEvent::Kind::FinishQuery) return;
    const std::string_view text = event.diagnostic.substr(0, event.diagnostic.find_first_of(" "));
    std::lock_guard lock(mutex_);
    entries_.emplace_back(text);
  }
  [[nodiscard]] std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

/// A second connection to the store's file.
class OtherConnection {
 public:
  explicit OtherConnection(const std::filesystem::path& file) : conn_(sqlite::Connection::open(file).value()) {}
  ~OtherConnection() {
    if (conn_.in_transaction()) (void)conn_.execute("ROLLBACK");
  }
  void run(const std::string& sql) { ASSERT_TRUE(conn_.execute(sql)) << sql; }
  [[nodiscard]] bool in_transaction() const { return conn_.in_transaction(); }

 private:
  sqlite::Connection conn_;
};

class StoreFrameTest : public ::testing::Test {
 protected:
  StoreFrameTest() {
    auto setup = shared::StoreConnection(sqlite::Connection::open(file()).value());
    EXPECT_TRUE(sqlite_store::apply_pending_migrations(setup));
    shared::PoolSettings settings;
    settings.connection_timeout = std::chrono::seconds(60);
    auto pool = shared::ConnectionPool::create(settings, [this]() -> ferrule::ferrobase::store_backend::StoreResult<shared::StoreConnection> {
      auto opened = sqlite::Connection::open(file());
      if (!opened) return std::unexpected(shared::to_store_error(opened.error()));
      shared::StoreConnection conn(std::move(*opened));
      conn.set_instrumentation([this](const shared::StatementEvent& event) { log_.record(event); });
      return conn;
    });
    sqlite_store::StoreRuntime runtime;
    runtime.retry_wait = recording_retry_wait(delays_, on_delay_);
    store_ = SqliteStore::create(sqlite_store::StoreParts{.pool = std::move(pool), .device_id = 1}, std::move(runtime));
  }

  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "session.db"; }
  [[nodiscard]] std::int64_t count(const std::string& sql) {
    auto raw = shared::StoreConnection(sqlite::Connection::open(file()).value());
    return query_int(raw, sql);
  }
  [[nodiscard]] std::string text(const std::string& sql) {
    auto raw = shared::StoreConnection(sqlite::Connection::open(file()).value());
    return query_text(raw, sql);
  }

  TempDir folder_;
  asio::io_context io_;
  StatementLog log_;
  std::vector<std::uint64_t> delays_;
  std::function<void()> on_delay_;
  std::shared_ptr<SqliteStore> store_;
};

std::vector<std::string> warnings_in(const StoreLogCapture& log) {
  std::vector<std::string> warnings;
  for (auto line : log.lines()) {
    if (!line.starts_with("warning")) continue;
    while (line.ends_with('\n')) line.pop_back();
    warnings.push_back(std::move(line));
  }
  return warnings;
}

TEST_F(StoreFrameTest, ANamedWriteWaitsForAWriterThatCommitsThenWritesItsOwnRow) {
  StoreLogCapture log;
  OtherConnection writer(file());
  writer.run("BEGIN IMMEDIATE");
  writer.run("INSERT INTO sessions (address, record, device_id) VALUES ('other@u.0', x'01', 1)");
  // The other writer commits while the store waits for its first retry.
  on_delay_ = [&] { writer.run("COMMIT"); };

  const auto written = run_task(io_, store_->session_write("mine@u.0", Bytes{2}));

  ASSERT_TRUE(written) << source_text(written.error());
  EXPECT_FALSE(writer.in_transaction());
  EXPECT_THAT(delays_, ElementsAre(10));
  // The refused attempt and the one that wrote.
  EXPECT_THAT(log_.take(), ElementsAre("INSERT", "INSERT"));
  EXPECT_THAT(warnings_in(log), ::testing::IsEmpty());
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE record = x'01' AND address = 'other@u.0'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE record = x'02' AND address = 'mine@u.0'"), 1);
}

struct ExhaustCase {
  const char* op;
  std::function<StoreTask<void>(SqliteStore&)> run;
  /// What one refused attempt runs on the connection.
  std::vector<std::string> attempt;
};

void PrintTo(const ExhaustCase& value, std::ostream* out) { *out << value.op; }

class ExhaustedRetryTest : public StoreFrameTest, public ::testing::WithParamInterface<ExhaustCase> {};

TEST_P(ExhaustedRetryTest, SixRefusedAttemptsEndWithTheDatabasesErrorAfterTheFixedWaits) {
  const ExhaustCase& c = GetParam();
  StoreLogCapture log;
  OtherConnection writer(file());
  writer.run("BEGIN IMMEDIATE");

  const auto result = run_task(io_, c.run(*store_));

  ASSERT_FALSE(result) << c.op;
  EXPECT_EQ(result.error().kind(), StoreError::Kind::Database) << c.op;
  EXPECT_EQ(result.error().to_string(), "database operation error");
  EXPECT_EQ(source_text(result.error()), "database is locked");
  EXPECT_THAT(delays_, ElementsAre(10, 20, 40, 80, 160)) << c.op;
  // Exactly six attempts, each the whole body.
  std::vector<std::string> six;
  for (int i = 0; i < 6; ++i) six.insert(six.end(), c.attempt.begin(), c.attempt.end());
  EXPECT_EQ(log_.take(), six) << c.op;
  const auto warnings = warnings_in(log);
  ASSERT_EQ(warnings.size(), 4u) << c.op;
  const std::string op = c.op;
  EXPECT_EQ(warnings[0], "warning " + op + " busy/locked, retry 2/6 in 20ms: database is locked");
  EXPECT_EQ(warnings[1], "warning " + op + " busy/locked, retry 3/6 in 40ms: database is locked");
  EXPECT_EQ(warnings[2], "warning " + op + " busy/locked, retry 4/6 in 80ms: database is locked");
  EXPECT_EQ(warnings[3], "warning " + op + " busy/locked, retry 5/6 in 160ms: database is locked");
}

const ExhaustCase kExhaustCases[] = {
    {"session_write", [](SqliteStore& s) { return s.session_write("a@u.0", Bytes{1}); }, {"INSERT"}},
    {"remove_prekey", [](SqliteStore& s) { return s.remove_prekey(7); }, {"DELETE"}},
    {"put_sessions_batch",
     [](SqliteStore& s) { return s.put_sessions_batch({{"a@u.0", Bytes{1}}, {"b@u.0", Bytes{2}}}); },
     {"BEGIN", "INSERT", "ROLLBACK"}},
    {"clear_mutation_macs", [](SqliteStore& s) { return s.clear_mutation_macs("regular"); }, {"DELETE"}},
    {"commit_app_state_patch", [](SqliteStore& s) { return s.commit_app_state_patch("regular", {}, {}, {}); },
     {"BEGIN", "INSERT", "ROLLBACK"}},
};

INSTANTIATE_TEST_SUITE_P(NamedWrites, ExhaustedRetryTest, ::testing::ValuesIn(kExhaustCases),
                         [](const ::testing::TestParamInfo<ExhaustCase>& c) { return std::string(c.param.op); });

Bytes mac(int n) {
  Bytes out(32, 0);
  out[0] = static_cast<std::uint8_t>(n >> 8);
  out[1] = static_cast<std::uint8_t>(n);
  return out;
}

std::vector<AppStateMutationMac> macs(int from, int to, std::uint8_t value) {
  std::vector<AppStateMutationMac> out;
  for (int n = from; n < to; ++n) out.push_back({mac(n), Bytes{value, static_cast<std::uint8_t>(n)}});
  return out;
}

TEST_F(StoreFrameTest, ABatchWhoseCommitIsRefusedRunsItsWholeTransactionAgainWithTheSameInputs) {
  // 250 MACs: three inserts of 100, 100 and 50 rows.
  ASSERT_TRUE(run_task(io_, store_->put_app_state_mutation_macs("regular", 1, macs(0, 10, 1))));
  (void)log_.take();
  OtherConnection reader(file());
  // A reader's shared lock: the batch's statements run, its COMMIT cannot.
  reader.run("BEGIN");
  reader.run("SELECT count(*) FROM app_state_mutation_macs");
  int waits = 0;
  on_delay_ = [&] {
    // While the store waits, the first attempt has left nothing behind.
    ++waits;
    EXPECT_EQ(count("SELECT count(*) FROM app_state_mutation_macs"), 10);
    reader.run("COMMIT");
  };

  const auto written = run_task(io_, store_->put_app_state_mutation_macs("regular", 9, macs(5, 255, 2)));

  ASSERT_TRUE(written) << source_text(written.error());
  EXPECT_EQ(waits, 1);
  EXPECT_THAT(delays_, ElementsAre(10));
  const std::vector<std::string> attempt = {"BEGIN", "INSERT", "INSERT", "INSERT", "COMMIT"};
  std::vector<std::string> expected = attempt;
  expected.emplace_back("ROLLBACK");
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(log_.take(), expected);
  // Every MAC once, the overlapping five replaced, all at the new version.
  EXPECT_EQ(count("SELECT count(*) FROM app_state_mutation_macs"), 255);
  EXPECT_EQ(count("SELECT count(*) FROM app_state_mutation_macs WHERE version = 9 AND "
                  "hex(value_mac) = '02' || hex(substr(index_mac, 2, 1))"),
            250);
  EXPECT_EQ(count("SELECT count(*) FROM app_state_mutation_macs WHERE version = 1"), 5);
}

TEST_F(StoreFrameTest, APatchWhoseCommitIsRefusedIsAppliedOnceByItsRetry) {
  ASSERT_TRUE(run_task(io_, store_->put_app_state_mutation_macs("regular", 1, macs(0, 3, 1))));
  (void)log_.take();
  OtherConnection reader(file());
  reader.run("BEGIN");
  reader.run("SELECT count(*) FROM app_state_versions");
  on_delay_ = [&] {
    EXPECT_EQ(count("SELECT count(*) FROM app_state_versions"), 0);
    reader.run("COMMIT");
  };
  HashState state;
  state.version = 4;

  // Removes MAC 0 and adds MACs 2 (again) and 3.
  const auto committed = run_task(io_, store_->commit_app_state_patch("regular", state, {mac(0)}, macs(2, 4, 5)));

  ASSERT_TRUE(committed) << source_text(committed.error());
  EXPECT_THAT(delays_, ElementsAre(10));
  const std::vector<std::string> attempt = {"BEGIN", "INSERT", "DELETE", "INSERT", "COMMIT"};
  std::vector<std::string> expected = attempt;
  expected.emplace_back("ROLLBACK");
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(log_.take(), expected);
  // Version 4 encodes as 0x08 0x04 in front of the 131-byte hash field.
  EXPECT_EQ(count("SELECT count(*) FROM app_state_versions WHERE length(state_data) = 133"), 1);
  EXPECT_EQ(text("SELECT group_concat(hex(substr(index_mac, 1, 2)) || ':' || version || ':' || hex(value_mac), ',') "
                 "FROM (SELECT * FROM app_state_mutation_macs ORDER BY index_mac)"),
            "0001:1:0101,0002:4:0502,0003:4:0503");
}

/// `count` statements of `kind`.
std::vector<std::string> times(int count, const char* kind) { return std::vector<std::string>(count, kind); }

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

/// 1..n as SQL rows of a recursive CTE named n(i).
std::string numbers(int from, int to) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to) + ") ";
}

/// The SQL form of mac(n).
std::string mac_sql(const std::string& n) { return "unhex(printf('%04X', " + n + ") || '" + std::string(60, '0') + "')"; }

std::vector<Bytes> mac_list(int from, int to) {
  std::vector<Bytes> out;
  for (int n = from; n < to; ++n) out.push_back(mac(n));
  return out;
}

std::vector<std::string> names(const char* prefix, int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(prefix + std::to_string(n));
  return out;
}

std::vector<std::uint32_t> ids(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t n = from; n <= to; ++n) out.push_back(n);
  return out;
}

struct BatchCase {
  const char* op;
  const char* seed;     ///< rows written before the operation
  const char* trigger;  ///< fails the statement that touches the list's last entry
  std::function<StoreTask<void>(SqliteStore&)> run;
  std::function<StoreTask<void>(SqliteStore&)> run_empty;  ///< null: no short cut
  std::vector<std::string> statements;  ///< between BEGIN and COMMIT/ROLLBACK
  const char* state;  ///< a query over the tables the operation writes
  const char* after;  ///< its answer after the operation
};

void PrintTo(const BatchCase& value, std::ostream* out) { *out << value.op; }

const std::string kPrekeys1801 = numbers(1, 1801) + "INSERT INTO prekeys (id, key, uploaded, device_id) SELECT i, x'01', 0, 1 FROM n; "
                                 "INSERT INTO prekeys (id, key, uploaded, device_id) VALUES (1, x'02', 0, 2);";
const std::string kSessions901 = numbers(1, 901) + "INSERT INTO sessions (address, record, device_id) SELECT 'a' || i, x'01', 1 FROM n; "
                                 "INSERT INTO sessions (address, record, device_id) VALUES ('a1', x'02', 2);";
const std::string kSenderKeys901 = numbers(1, 901) + "INSERT INTO sender_keys (address, record, device_id) SELECT 'g' || i, x'01', 1 FROM n;";
const std::string kMacs1001 = numbers(0, 1000) + "INSERT INTO app_state_mutation_macs (name, version, index_mac, value_mac, device_id) "
                              "SELECT 'regular', 1, " + mac_sql("i") + ", x'01', 1 FROM n; "
                              "INSERT INTO app_state_versions (name, state_data, device_id) VALUES ('regular', x'AA', 1);";
const std::string kMac249 = "CREATE TRIGGER refuse BEFORE INSERT ON app_state_mutation_macs WHEN NEW.index_mac = " + mac_sql("249") +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END";
const std::string kMac1000 = "CREATE TRIGGER refuse BEFORE DELETE ON app_state_mutation_macs WHEN OLD.index_mac = " + mac_sql("1000") +
                             " BEGIN SELECT RAISE(ABORT, 'refused'); END";
const std::string kMac3200 = "CREATE TRIGGER refuse BEFORE INSERT ON app_state_mutation_macs WHEN NEW.index_mac = " + mac_sql("3200") +
                             " BEGIN SELECT RAISE(ABORT, 'refused'); END";

const BatchCase kBatches[] = {
    {"remove_prekeys_batch", kPrekeys1801.c_str(),
     "CREATE TRIGGER refuse BEFORE DELETE ON prekeys WHEN OLD.id = 1801 BEGIN SELECT RAISE(ABORT, 'refused'); END",
     [](SqliteStore& s) { return s.remove_prekeys_batch(ids(1, 1801)); },
     [](SqliteStore& s) { return s.remove_prekeys_batch({}); }, times(3, "DELETE"),
     "SELECT count(*) || ':' || group_concat(device_id) FROM (SELECT * FROM prekeys WHERE id = 1)", "1:2"},
    {"mark_prekeys_uploaded", kPrekeys1801.c_str(),
     "CREATE TRIGGER refuse BEFORE UPDATE ON prekeys WHEN OLD.id = 1801 BEGIN SELECT RAISE(ABORT, 'refused'); END",
     // 5000 has no row.
     [](SqliteStore& s) {
       auto list = ids(1, 1801);
       list.insert(list.begin(), 5000);
       return s.mark_prekeys_uploaded(std::move(list));
     },
     [](SqliteStore& s) { return s.mark_prekeys_uploaded({}); }, times(3, "UPDATE"),
     "SELECT total(uploaded) || ':' || count(*) FROM prekeys", "1801.0:1802"},
    {"store_prekeys_batch", "INSERT INTO prekeys (id, key, uploaded, device_id) VALUES (1, x'00', 0, 1)",
     "CREATE TRIGGER refuse BEFORE INSERT ON prekeys WHEN NEW.id = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END",
     [](SqliteStore& s) { return s.store_prekeys_batch({{1, Bytes{1}}, {2, Bytes{2}}, {3, Bytes{3}}}, true); },
     [](SqliteStore& s) { return s.store_prekeys_batch({}, true); }, times(3, "INSERT"),
     "SELECT group_concat(id || '=' || hex(key) || '/' || uploaded) FROM (SELECT * FROM prekeys ORDER BY id)",
     "1=01/1,2=02/1,3=03/1"},
    {"put_sessions_batch", "INSERT INTO sessions (address, record, device_id) VALUES ('b', x'00', 1)",
     "CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.record = x'03' BEGIN SELECT RAISE(ABORT, 'refused'); END",
     // The later entry for "a" wins.
     [](SqliteStore& s) { return s.put_sessions_batch({{"a", Bytes{1}}, {"b", Bytes{2}}, {"a", Bytes{3}}}); },
     [](SqliteStore& s) { return s.put_sessions_batch({}); }, times(3, "INSERT"),
     "SELECT group_concat(address || '=' || hex(record)) FROM (SELECT * FROM sessions ORDER BY address)", "a=03,b=02"},
    {"put_identities_batch", "",
     "CREATE TRIGGER refuse BEFORE INSERT ON identities WHEN NEW.address = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END",
     [](SqliteStore& s) { return s.put_identities_batch({{"a", {}}, {"b", {}}}); },
     [](SqliteStore& s) { return s.put_identities_batch({}); }, times(2, "INSERT"),
     "SELECT coalesce(group_concat(address || '=' || length(key)), '') FROM (SELECT * FROM identities ORDER BY address)", "a=32,b=32"},
    {"put_sender_keys_batch", "",
     "CREATE TRIGGER refuse BEFORE INSERT ON sender_keys WHEN NEW.address = 'g2' BEGIN SELECT RAISE(ABORT, 'refused'); END",
     [](SqliteStore& s) { return s.put_sender_keys_batch({{"g1", Bytes{1}}, {"g2", Bytes{2}}}); },
     [](SqliteStore& s) { return s.put_sender_keys_batch({}); }, times(2, "INSERT"),
     "SELECT coalesce(group_concat(address || '=' || hex(record)), '') FROM (SELECT * FROM sender_keys ORDER BY address)", "g1=01,g2=02"},
    {"delete_sessions_batch", kSessions901.c_str(),
     "CREATE TRIGGER refuse BEFORE DELETE ON sessions WHEN OLD.address = 'a901' BEGIN SELECT RAISE(ABORT, 'refused'); END",
     [](SqliteStore& s) { return s.delete_sessions_batch(names("a", 1, 901)); },
     [](SqliteStore& s) { return s.delete_sessions_batch({}); }, times(2, "DELETE"),
     "SELECT count(*) || ':' || group_concat(device_id) FROM (SELECT * FROM sessions WHERE address = 'a1')", "1:2"},
    {"delete_sender_keys_batch", kSenderKeys901.c_str(),
     "CREATE TRIGGER refuse BEFORE DELETE ON sender_keys WHEN OLD.address = 'g901' BEGIN SELECT RAISE(ABORT, 'refused'); END",
     [](SqliteStore& s) { return s.delete_sender_keys_batch(names("g", 1, 901)); },
     [](SqliteStore& s) { return s.delete_sender_keys_batch({}); }, times(2, "DELETE"),
     "SELECT count(*) || ':' FROM sender_keys", "0:"},
    {"put_app_state_mutation_macs", "", kMac249.c_str(),
     [](SqliteStore& s) { return s.put_app_state_mutation_macs("regular", 7, macs(0, 250, 1)); },
     [](SqliteStore& s) { return s.put_app_state_mutation_macs("regular", 7, {}); }, times(3, "INSERT"),
     "SELECT count(*) || ':' || total(version) FROM app_state_mutation_macs", "250:1750.0"},
    {"delete_app_state_mutation_macs", kMacs1001.c_str(), kMac1000.c_str(),
     [](SqliteStore& s) { return s.delete_app_state_mutation_macs("regular", mac_list(0, 1001)); },
     [](SqliteStore& s) { return s.delete_app_state_mutation_macs("regular", {}); }, times(3, "DELETE"),
     "SELECT count(*) || ':' FROM app_state_mutation_macs", "0:"},
    // 1,001 removals in 3 deletes, then 1,201 additions in 13 inserts.
    {"commit_app_state_patch", kMacs1001.c_str(), kMac3200.c_str(),
     [](SqliteStore& s) {
       HashState state;
       state.version = 5;
       return s.commit_app_state_patch("regular", state, mac_list(0, 1001), macs(2000, 3201, 2));
     },
     nullptr, concat({{"INSERT"}, times(3, "DELETE"), times(13, "INSERT")}),
     "SELECT count(*) || ':' || total(version) || ':' || (SELECT length(state_data) FROM app_state_versions) FROM "
     "app_state_mutation_macs",
     "1201:6005.0:133"},
};

class BatchTest : public StoreFrameTest, public ::testing::WithParamInterface<BatchCase> {
 protected:
  void run_sql(const std::string& sql) {
    if (sql.empty()) return;
    auto raw = shared::StoreConnection(sqlite::Connection::open(file()).value());
    exec(raw, sql);
  }
};

TEST_P(BatchTest, RunsInOneTransactionInChunksAndAFailingStatementUndoesTheWholeBatch) {
  const BatchCase& c = GetParam();
  run_sql(c.seed);
  run_sql(c.trigger);
  const std::string before = text(c.state);
  if (c.run_empty) {
    ASSERT_TRUE(run_task(io_, c.run_empty(*store_))) << c.op;
    EXPECT_THAT(log_.take(), ::testing::IsEmpty()) << c.op << ": an empty list runs nothing";
  }

  const auto failed = run_task(io_, c.run(*store_));

  ASSERT_FALSE(failed) << c.op;
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Database) << c.op;
  EXPECT_EQ(source_text(failed.error()), "refused") << c.op;
  EXPECT_TRUE(delays_.empty()) << c.op;
  EXPECT_EQ(log_.take(), concat({{"BEGIN"}, c.statements, {"ROLLBACK"}})) << c.op;
  EXPECT_EQ(text(c.state), before) << c.op;

  run_sql("DROP TRIGGER refuse");
  const auto done = run_task(io_, c.run(*store_));

  ASSERT_TRUE(done) << c.op << ": " << source_text(done.error());
  EXPECT_EQ(log_.take(), concat({{"BEGIN"}, c.statements, {"COMMIT"}})) << c.op;
  EXPECT_EQ(text(c.state), c.after) << c.op;
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchTest, ::testing::ValuesIn(kBatches),
                         [](const ::testing::TestParamInfo<BatchCase>& c) { return std::string(c.param.op); });

struct ReadCase {
  const char* op;
  std::function<StoreTask<void>(SqliteStore&)> run;
};

void PrintTo(const ReadCase& value, std::ostream* out) { *out << value.op; }

/// The read's own result dropped; its failure kept.
template <class T>
[[nodiscard]] StoreTask<void> as_void(StoreTask<T> task) {
  ORVO_CO_TRY_VOID(co_await std::move(task));
  co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
}

class LockedReadTest : public StoreFrameTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(LockedReadTest, ALockedDatabaseFailsTheReadAtOnce) {
  const ReadCase& c = GetParam();
  OtherConnection writer(file());
  writer.run("BEGIN EXCLUSIVE");

  const auto read = run_task(io_, c.run(*store_));

  ASSERT_FALSE(read) << c.op;
  EXPECT_EQ(read.error().kind(), StoreError::Kind::Database) << c.op;
  EXPECT_EQ(source_text(read.error()), "database is locked") << c.op;
  EXPECT_TRUE(delays_.empty()) << c.op;
  // One statement, never a second attempt.
  EXPECT_THAT(log_.take(), ElementsAre("SELECT")) << c.op;
}

const ReadCase kReads[] = {
    {"get_session", [](SqliteStore& s) { return as_void(s.get_session("a@u.0")); }},
    {"has_session", [](SqliteStore& s) { return as_void(s.has_session("a@u.0")); }},
    {"get_prekeys_batch", [](SqliteStore& s) { return as_void(s.get_prekeys_batch({1, 2})); }},
    {"query_prekeys", [](SqliteStore& s) { return as_void(s.query_prekeys()); }},
    {"get_identities_and_sessions", [](SqliteStore& s) { return as_void(s.get_identities_and_sessions("a")); }},
    {"get_app_state_sync_key", [](SqliteStore& s) { return as_void(s.get_app_state_sync_key(Bytes{1})); }},
    {"list_app_state_sync_keys", [](SqliteStore& s) { return as_void(s.list_app_state_sync_keys()); }},
    {"get_app_state_version", [](SqliteStore& s) { return as_void(s.get_app_state_version("regular")); }},
    {"get_app_state_mutation_macs", [](SqliteStore& s) { return as_void(s.get_app_state_mutation_macs("regular", {{}})); }},
};

INSTANTIATE_TEST_SUITE_P(Reads, LockedReadTest, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& c) { return std::string(c.param.op); });

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
