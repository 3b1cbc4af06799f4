// The store's operations on its file: maintenance (statistics, checkpoint,
// incremental vacuum), keyed snapshots beside the database and the size
// figures, all through a real keyed store.
#include "ferrule/storages/sqlite-storage/src/sqlite_store/maintenance.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <mutex>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/file_io.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::support::ManualClock;
using sqlite_store::SqliteStore;

constexpr std::string_view kInvalid = "store configuration is invalid: ";
/// Unix seconds of the manual clock the stores below run on.
const std::string kSecs = std::to_string(ManualClock::kDefaultSystemStart.count());

/// The statement texts a store runs, from any of its threads.
class StatementLog {
 public:
  [[nodiscard]] std::shared_ptr<const shared::Instrumentation> hook() {
    return std::make_shared<const shared::Instrumentation>([this](const shared::StatementEvent& event) {
      if (event.kind != shared::StatementEvent::Kind::StartQuery) return;
      const std::string_view text = event.diagnostic.substr(0, event.diagnostic.find(" -- binds"));
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
  }
  [[nodiscard]] std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

/// The names in `folder`, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "session.db"; }

  /// A store on file() whose retry waits are recorded (and call on_wait_)
  /// and whose wall time is the manual clock's.
  std::shared_ptr<SqliteStore> open(bool incremental_vacuum = false, std::uint32_t pages = 400) {
    auto config = file_config(file());
    config.incremental_vacuum = incremental_vacuum;
    config.incremental_vacuum_pages = pages;
    config.busy_timeout = std::chrono::microseconds(0);
    config.instrumentation = statements_.hook();
    sqlite_store::StoreRuntime runtime;
    runtime.clock = clock_;
    runtime.retry_wait = recording_retry_wait(waits_, on_wait_);
    return open_store(io_, config, std::move(runtime));
  }

  /// Fills and empties a table through a second connection, leaving more
  /// than 400 free pages; returns the free-page count.
  std::int64_t make_free_pages() {
    auto conn = open_keyed(file());
    exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
               "INSERT INTO sent_messages (chat_jid, message_id, payload) SELECT 'c', 'm' || i, zeroblob(4000) FROM n");
    exec(conn, "DELETE FROM sent_messages");
    // Fresh statistics, so that the statistics step of maintenance has
    // nothing to redo and takes no free page for it.
    exec(conn, "ANALYZE");
    return query_int(conn, "PRAGMA freelist_count");
  }

  std::int64_t pragma(const std::string& sql) {
    auto conn = open_keyed(file());
    return query_int(conn, sql);
  }

  TempDir folder_;
  asio::io_context io_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  StatementLog statements_;
  std::vector<std::uint64_t> waits_;
  std::function<void()> on_wait_;
};

// [MAINTENANCE]

struct VacuumCase {
  const char* name;
  bool created_with_flag;  ///< the file was made by a store with incremental vacuum on
  bool opened_with_flag;
  std::uint32_t pages;
  std::int64_t auto_vacuum;  ///< the file's mode
  bool frees_pages;
  std::vector<std::string> statements;
};

void PrintTo(const VacuumCase& c, std::ostream* out) { *out << c.name; }

class MaintenanceVacuumTest : public MaintenanceTest, public ::testing::WithParamInterface<VacuumCase> {};

const std::vector<std::string> kBaseStatements = {"PRAGMA analysis_limit = 400;", "PRAGMA optimize;",
                                                  "PRAGMA wal_checkpoint(TRUNCATE);"};

std::vector<std::string> with(std::vector<std::string> more) {
  auto all = kBaseStatements;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST_P(MaintenanceVacuumTest, FreesPagesOnlyWhenTheStoreAndTheFileAreSetUpForIt) {
  const VacuumCase& c = GetParam();
  if (c.created_with_flag != c.opened_with_flag) {
    ASSERT_TRUE(open(c.created_with_flag));
  }
  auto store = open(c.opened_with_flag, c.pages);
  ASSERT_TRUE(store);
  EXPECT_EQ(pragma("PRAGMA auto_vacuum"), c.auto_vacuum);
  const auto free_before = make_free_pages();
  ASSERT_GT(free_before, 400);
  const auto pages_before = pragma("PRAGMA page_count");
  statements_.clear();

  const auto done = run_task(io_, store->maintenance());

  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(statements_.texts(), c.statements);
  const std::int64_t freed = c.frees_pages ? 400 : 0;
  EXPECT_EQ(pragma("PRAGMA freelist_count"), free_before - freed);
  // The file shrinks by the freed pages and the pointer-map pages that
  // served only them.
  const auto pages_after = pragma("PRAGMA page_count");
  if (c.frees_pages) {
    EXPECT_GE(pages_before - pages_after, 400);
  } else {
    EXPECT_EQ(pages_after, pages_before);
  }
  EXPECT_TRUE(waits_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaintenanceVacuumTest,
    ::testing::Values(
        VacuumCase{"IncrementalFile", true, true, 400, 2, true,
                   with({"PRAGMA auto_vacuum;", "PRAGMA incremental_vacuum(400);"})},
        VacuumCase{"IncrementalFileNoPages", true, true, 0, 2, false, with({"PRAGMA auto_vacuum;"})},
        VacuumCase{"IncrementalFileFlagOff", true, false, 400, 2, false, kBaseStatements},
        VacuumCase{"PlainFileFlagOn", false, true, 400, 0, false, with({"PRAGMA auto_vacuum;"})},
        VacuumCase{"PlainFileFlagOff", false, false, 400, 0, false, kBaseStatements}),
    [](const ::testing::TestParamInfo<VacuumCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(MaintenanceTest, TheCheckpointEmptiesTheWriteAheadLog) {
  auto store = open();
  ASSERT_TRUE(store);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(run_task(io_, store->session_write("peer@u.zaravuzu.net." + std::to_string(i), Bytes(3000, 1))));
  }
  const auto wal = file().string() + "-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(run_task(io_, store->maintenance()));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  const auto stats = run_task(io_, store->storage_stats());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->wal_bytes, std::optional<std::uint64_t>(0));
  // Nothing was lost on the way into the file.
  EXPECT_TRUE(*run_task(io_, store->has_session("peer@u.zaravuzu.net.19")));
}

TEST_F(MaintenanceTest, AWriterHoldingTheLockIsWaitedOutByTheRetryingFrame) {
  auto store = open(/*incremental_vacuum=*/true);
  ASSERT_TRUE(store);
  ASSERT_GT(make_free_pages(), 400);
  const auto pages_before = pragma("PRAGMA page_count");
  LockHolder holder(file());
  holder.lock();
  on_wait_ = [&] {
    if (holder.locked()) holder.unlock();
  };
  statements_.clear();

  const auto done = run_task(io_, store->maintenance());

  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(waits_, (std::vector<std::uint64_t>{10}));
  // The refused attempt stopped at the statistics step (it needs the write
  // lock); the next one ran the whole body from its start.
  EXPECT_EQ(statements_.texts(),
            (std::vector<std::string>{"PRAGMA analysis_limit = 400;", "PRAGMA optimize;", "PRAGMA analysis_limit = 400;",
                                      "PRAGMA optimize;", "PRAGMA wal_checkpoint(TRUNCATE);", "PRAGMA auto_vacuum;",
                                      "PRAGMA incremental_vacuum(400);"}));
  // The file shrank by the 400 pages asked for (and the pointer-map page
  // that went with them, if any).
  EXPECT_GE(pages_before - pragma("PRAGMA page_count"), 400);
}

TEST_F(MaintenanceTest, ACheckpointThatCannotRunDoesNotFailOrRetry) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task(io_, store->session_write("peer@u.zaravuzu.net.0", Bytes{1})));
  // A reader in the middle of a transaction keeps the log from being
  // truncated.
  auto reader = open_keyed(file());
  exec(reader, "BEGIN");
  EXPECT_EQ(query_int(reader, "SELECT count(*) FROM sessions"), 1);
  ASSERT_TRUE(run_task(io_, store->session_write("peer@u.zaravuzu.net.1", Bytes{2})));

  const auto done = run_task(io_, store->maintenance());

  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_TRUE(waits_.empty());
  EXPECT_GT(std::filesystem::file_size(file().string() + "-wal"), 0u);
  exec(reader, "COMMIT");
}

// [SNAPSHOTS]

TEST_F(MaintenanceTest, ASnapshotIsKeyedLikeTheStoreAndHoldsItsRows) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task(io_, store->session_write("visible-address@u.zaravuzu.net.0", Bytes{1, 2, 3})));

  const auto snapshot = run_task(io_, store->create_snapshot("before upgrade", std::string("{\"v\":1}")));

  ASSERT_TRUE(snapshot) << snapshot.error().debug_string();
  EXPECT_EQ(*snapshot, file().string() + ".snapshot-" + kSecs + "-before_upgrade");
  EXPECT_EQ(testkit::support::read_file(*snapshot + ".json"), "{\"v\":1}");
  const std::string raw = testkit::support::read_file(*snapshot);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(raw.find("visible-address"), std::string::npos);
  {
    auto unkeyed = sqlite::Connection::open(*snapshot);
    ASSERT_TRUE(unkeyed);
    const auto read = unkeyed->execute("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "file is not a database");
  }
  auto keyed = open_keyed(*snapshot);
  EXPECT_EQ(query_text(keyed, "SELECT address FROM sessions"), "visible-address@u.zaravuzu.net.0");
  // Only the finished snapshot and its metadata were added.
  EXPECT_EQ(listing(folder_.path()),
            (std::vector<std::string>{"session.db", "session.db-shm", "session.db-wal",
                                      "session.db.snapshot-" + kSecs + "-before_upgrade",
                                      "session.db.snapshot-" + kSecs + "-before_upgrade.json"}));
}

TEST_F(MaintenanceTest, SnapshotNamesAreSanitisedAndStayInTheDatabaseFolder) {
  auto store = open();
  ASSERT_TRUE(store);
  const struct {
    std::string name;
    std::string sanitized;  ///< empty: refused with `error`
    std::string error;
  } cases[] = {
      {"backup 1", "backup_1", ""},
      {"../etc/passwd", "_etc_passwd", ""},
      {"..\\..\\x", "_._x", ""},
      {"a..b", "a.b", ""},
      {".hidden.", "hidden", ""},
      {"\xC3\xA9", "_", ""},
      {"\xF0\x9F\x98\x80-smile", "_-smile", ""},
      // A cut-off sequence swallows no character after it.
      {"\xC3.x", "_.x", ""},
      {"new\nline", "new_line", ""},
      {std::string(100, 'a'), std::string(100, 'a'), ""},
      {"...", "", "Snapshot name cannot be empty after sanitization"},
      {"", "", "Snapshot name cannot be empty after sanitization"},
      {std::string(101, 'b'), "", "Snapshot name exceeds maximum length of 100 characters"},
  };
  for (const auto& c : cases) {
    const auto before = listing(folder_.path());
    const auto snapshot = run_task(io_, store->create_snapshot(c.name, std::string("m")));
    if (c.sanitized.empty()) {
      ASSERT_FALSE(snapshot) << c.name;
      EXPECT_EQ(snapshot.error().kind(), StoreError::Kind::InvalidConfig);
      EXPECT_EQ(snapshot.error().to_string(), std::string(kInvalid) + c.error);
      EXPECT_EQ(listing(folder_.path()), before) << c.name;
      continue;
    }
    ASSERT_TRUE(snapshot) << c.name << ": " << snapshot.error().debug_string();
    const std::filesystem::path path(*snapshot);
    EXPECT_EQ(path.parent_path(), folder_.path()) << c.name;
    EXPECT_EQ(path.filename().string(), "session.db.snapshot-" + kSecs + "-" + c.sanitized) << c.name;
    EXPECT_EQ(sqlite_store::sanitize_snapshot_name(c.name).value(), c.sanitized);
  }
}

TEST_F(MaintenanceTest, ASecondSnapshotUnderTheSameNameFailsAndLeavesTheFirstAlone) {
  auto store = open();
  ASSERT_TRUE(store);
  const auto first = run_task(io_, store->create_snapshot("daily", std::string("first")));
  ASSERT_TRUE(first);
  const std::string first_bytes = testkit::support::read_file(*first);
  ASSERT_TRUE(run_task(io_, store->session_write("later@u.zaravuzu.net.0", Bytes{9})));
  const auto before = listing(folder_.path());

  for (const auto& metadata : {std::optional<std::string>(), std::optional<std::string>("second")}) {
    const auto second = run_task(io_, store->create_snapshot("daily", metadata));

    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), StoreError::Kind::Database);
    EXPECT_EQ(source_text(second.error()), "output file already exists");
  }
  EXPECT_EQ(testkit::support::read_file(*first), first_bytes);
  EXPECT_EQ(testkit::support::read_file(*first + ".json"), "first");
  EXPECT_EQ(listing(folder_.path()), before);
  // A second later the name is free again.
  clock_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(run_task(io_, store->create_snapshot("daily", std::nullopt)));
}

TEST_F(MaintenanceTest, MetadataIsWrittenExactlyAndNeverOverAnotherFile) {
  auto store = open();
  ASSERT_TRUE(store);
  const auto empty = run_task(io_, store->create_snapshot("empty", std::string()));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(std::filesystem::exists(*empty + ".json"));
  EXPECT_EQ(std::filesystem::file_size(*empty + ".json"), 0u);
  const auto none = run_task(io_, store->create_snapshot("none", std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_FALSE(std::filesystem::exists(*none + ".json"));

  // The snapshot "x.json" has the name the metadata of "x" would take.
  const auto x_json = run_task(io_, store->create_snapshot("x.json", std::nullopt));
  ASSERT_TRUE(x_json);
  const std::string x_json_bytes = testkit::support::read_file(*x_json);
  const auto before = listing(folder_.path());
  const auto x = run_task(io_, store->create_snapshot("x", std::string("{}")));
  ASSERT_FALSE(x);
  EXPECT_EQ(source_text(x.error()), "output file already exists");
  EXPECT_EQ(testkit::support::read_file(*x_json), x_json_bytes);
  EXPECT_EQ(listing(folder_.path()), before);

  // A link planted where the metadata goes is not written through.
  TempDir elsewhere;
  const auto outside = elsewhere.path() / "outside.txt";
  testkit::support::write_file(outside, "untouched");
  const std::string y = file().string() + ".snapshot-" + kSecs + "-y";
  std::filesystem::create_symlink(outside, y + ".json");
  const auto linked = run_task(io_, store->create_snapshot("y", std::string("payload")));
  ASSERT_FALSE(linked);
  EXPECT_EQ(testkit::support::read_file(outside), "untouched");
  EXPECT_FALSE(std::filesystem::exists(y));
}

TEST_F(MaintenanceTest, APathWithAQuoteGivesAValidCopy) {
  auto config = file_config(folder_.path() / "it's session.db");
  config.path = (folder_.path() / "it's session.db").string();
  sqlite_store::StoreRuntime runtime;
  runtime.clock = clock_;
  auto store = open_store(io_, config, std::move(runtime));
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task(io_, store->session_write("peer@u.zaravuzu.net.0", Bytes{1})));
  const auto snapshot = run_task(io_, store->create_snapshot("q", std::nullopt));
  ASSERT_TRUE(snapshot) << snapshot.error().debug_string();
  EXPECT_EQ(*snapshot, config.path + ".snapshot-" + kSecs + "-q");
  auto keyed = open_keyed(*snapshot);
  EXPECT_EQ(query_int(keyed, "SELECT count(*) FROM sessions"), 1);
}

TEST_F(MaintenanceTest, SnapshotAndFiguresNeedNoWritePermit) {
  auto store = open();
  ASSERT_TRUE(store);
  auto permit = run_task(io_, store->write_permit());
  ASSERT_TRUE(permit);
  EXPECT_TRUE(run_task(io_, store->create_snapshot("while-held", std::nullopt)));
  EXPECT_TRUE(run_task(io_, store->storage_stats()));
}

// [STORAGE STATISTICS]

TEST_F(MaintenanceTest, FiguresMatchThePragmasOfTheFile) {
  auto store = open();
  ASSERT_TRUE(store);
  make_free_pages();
  ASSERT_TRUE(run_task(io_, store->session_write("peer@u.zaravuzu.net.0", Bytes(5000, 3))));

  const auto stats = run_task(io_, store->storage_stats());

  ASSERT_TRUE(stats) << stats.error().debug_string();
  auto direct = open_keyed(file());
  EXPECT_EQ(stats->path, file().string());
  // SQLCipher answers this one with text.
  EXPECT_EQ(std::to_string(stats->page_size), query_text(direct, "PRAGMA page_size"));
  EXPECT_EQ(static_cast<std::int64_t>(stats->page_count), query_int(direct, "PRAGMA page_count"));
  EXPECT_EQ(static_cast<std::int64_t>(stats->freelist_count), query_int(direct, "PRAGMA freelist_count"));
  EXPECT_GT(stats->freelist_count, 400u);
  EXPECT_EQ(stats->cache_size, -512);
  EXPECT_EQ(stats->database_size_bytes, stats->page_size * stats->page_count);
  EXPECT_EQ(stats->cache_bytes_per_connection, std::min<std::uint64_t>(512 * 1024, stats->database_size_bytes));
  // The write pool's one connection; the read pool has opened none yet.
  EXPECT_EQ(stats->connections, 1u);
  EXPECT_EQ(stats->page_cache_budget_bytes, stats->cache_bytes_per_connection);
  EXPECT_EQ(stats->wal_bytes, std::filesystem::file_size(file().string() + "-wal"));

  ASSERT_TRUE(run_task(io_, store->get_session("peer@u.zaravuzu.net.0")));
  const auto after_read = run_task(io_, store->storage_stats());
  ASSERT_TRUE(after_read);
  EXPECT_EQ(after_read->connections, 2u);
  EXPECT_EQ(after_read->page_cache_budget_bytes, 2 * after_read->cache_bytes_per_connection);
}

TEST_F(MaintenanceTest, FiguresNeverWaitForABusyConnection) {
  auto config = file_config(file());
  // A checkout that waited would outlast the task's safety limit.
  config.connection_timeout = std::chrono::hours(1);
  auto pools = sqlite_store::open_store_pool(config);
  ASSERT_TRUE(pools);
  auto store = SqliteStore::create(sqlite_store::StoreParts{.pool = pools->write_pool, .path = config.path});
  {
    auto in_use = pools->write_pool->get();
    ASSERT_TRUE(in_use);
    const auto stats = run_task(io_, store->storage_stats());
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().kind(), StoreError::Kind::Connection);
    EXPECT_EQ(source_text(stats.error()), "no idle connection: storage statistics never wait for one");
  }
  EXPECT_TRUE(run_task(io_, store->storage_stats()));
}

TEST(StorageFigures, PageCacheBudgetFollowsTheCacheSetting) {
  auto memory = sqlite::Connection::open_memory();
  ASSERT_TRUE(memory);
  shared::StoreConnection conn(std::move(*memory));
  for (int i = 0; i < 9; ++i) exec(conn, "CREATE TABLE t" + std::to_string(i) + " (x)");
  ASSERT_EQ(query_int(conn, "PRAGMA page_count"), 10);
  ASSERT_EQ(query_int(conn, "PRAGMA page_size"), 4096);
  const struct {
    const char* cache_size;
    std::uint32_t connections;
    std::uint64_t per_connection;
  } cases[] = {
      {"-2000", 1, 40960},  // 10 pages of 4096 bytes are less than 2000 KiB
      {"-8", 3, 8192},      // 8 KiB
      {"2", 2, 8192},       // 2 pages
      {"0", 4, 0},
  };
  for (const auto& c : cases) {
    exec(conn, std::string("PRAGMA cache_size = ") + c.cache_size);
    const auto stats = sqlite_store::read_storage_stats(conn, ":memory:", c.connections);
    ASSERT_TRUE(stats) << c.cache_size;
    EXPECT_EQ(stats->cache_bytes_per_connection, c.per_connection) << c.cache_size;
    EXPECT_EQ(stats->page_cache_budget_bytes, c.per_connection * c.connections) << c.cache_size;
    EXPECT_EQ(stats->wal_bytes, std::nullopt);
  }
}

TEST(StorageFigures, PragmaNamesOutsideTheSafeSetRunNothing) {
  auto memory = sqlite::Connection::open_memory();
  ASSERT_TRUE(memory);
  shared::StoreConnection conn(std::move(*memory));
  int started = 0;
  conn.set_instrumentation([&](const shared::StatementEvent& event) {
    if (event.kind == shared::StatementEvent::Kind::StartQuery) ++started;
  });
  const struct {
    const char* name;
    std::optional<std::int64_t> value;
    int statements;
  } cases[] = {
      {"page_size", 4096, 1},
      {"page_count", 0, 1},
      {"no_such_pragma", std::nullopt, 1},
      {"page size", std::nullopt, 0},
      {"page_size;", std::nullopt, 0},
      {"x'y", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    started = 0;
    EXPECT_EQ(sqlite_store::read_pragma_integer(conn, c.name), c.value) << c.name;
    EXPECT_EQ(started, c.statements) << c.name;
  }
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
