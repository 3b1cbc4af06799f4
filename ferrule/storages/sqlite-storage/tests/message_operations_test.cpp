// The message operations of the store as the receive and send paths use
// them: which commits are durable (the WAL synced) before the call returns,
// the statements and transactions each operation runs, the rollback of a
// failed batch, the commit barrier, the account and key rules of the rows
// and the empty batch that touches nothing.
//
// The store's file is opened through a VFS (made the default for the test)
// that counts the syncs of WAL files: a commit that returns before its WAL
// was synced may be lost to a power loss, however well it survives a crash
// of the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ferrule/storages/sqlite-storage/src/shared/durable_commit.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/store_runners.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::PendingInboundKey;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using shared::SyncLevel;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// [WAL SYNC COUNTER] A VFS over the default one that forwards everything
// and counts the xSync calls on WAL files.

std::atomic<int> g_wal_syncs{0};
sqlite3_vfs* g_default_vfs = nullptr;

struct CountingFile {
  sqlite3_file base;  // first: SQLite sees this
  sqlite3_file* real;
  bool wal;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real; }
const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *real_of(file)->pMethods; }

int counting_close(sqlite3_file* f) { return real_methods(f).xClose(real_of(f)); }
int counting_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return real_methods(f).xRead(real_of(f), out, n, at); }
int counting_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return real_methods(f).xWrite(real_of(f), in, n, at);
}
int counting_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_methods(f).xTruncate(real_of(f), size); }
int counting_sync(sqlite3_file* f, int flags) {
  if (reinterpret_cast<CountingFile*>(f)->wal) ++g_wal_syncs;
  return real_methods(f).xSync(real_of(f), flags);
}
int counting_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_methods(f).xFileSize(real_of(f), size); }
int counting_lock(sqlite3_file* f, int level) { return real_methods(f).xLock(real_of(f), level); }
int counting_unlock(sqlite3_file* f, int level) { return real_methods(f).xUnlock(real_of(f), level); }
int counting_check_reserved(sqlite3_file* f, int* out) { return real_methods(f).xCheckReservedLock(real_of(f), out); }
int counting_file_control(sqlite3_file* f, int op, void* arg) { return real_methods(f).xFileControl(real_of(f), op, arg); }
int counting_sector_size(sqlite3_file* f) { return real_methods(f).xSectorSize(real_of(f)); }
int counting_device_characteristics(sqlite3_file* f) { return real_methods(f).xDeviceCharacteristics(real_of(f)); }
int counting_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_methods(f).xShmMap(real_of(f), page, size, extend, out);
}
int counting_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_methods(f).xShmLock(real_of(f), offset, n, flags);
}
void counting_shm_barrier(sqlite3_file* f) { real_methods(f).xShmBarrier(real_of(f)); }
int counting_shm_unmap(sqlite3_file* f, int remove) { return real_methods(f).xShmUnmap(real_of(f), remove); }
int counting_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_methods(f).xFetch(real_of(f), at, n, out);
}
int counting_unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) { return real_methods(f).xUnfetch(real_of(f), at, page); }

const sqlite3_io_methods kCountingMethods = {
    3,
    counting_close,
    counting_read,
    counting_write,
    counting_truncate,
    counting_sync,
    counting_file_size,
    counting_lock,
    counting_unlock,
    counting_check_reserved,
    counting_file_control,
    counting_sector_size,
    counting_device_characteristics,
    counting_shm_map,
    counting_shm_lock,
    counting_shm_barrier,
    counting_shm_unmap,
    counting_fetch,
    counting_unfetch,
};

int counting_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  counting->wal = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = g_default_vfs->xOpen(g_default_vfs, name, counting->real, flags, out_flags);
  // SQLite closes a file whose methods are set, also after a failed open.
  counting->base.pMethods = counting->real->pMethods != nullptr ? &kCountingMethods : nullptr;
  return rc;
}

/// The counting VFS, made SQLite's default while it lives (the store opens
/// its files on the default VFS); the earlier default comes back after.
/// Files opened meanwhile stay on the counting VFS, which is never freed.
class CountingVfsAsDefault {
 public:
  CountingVfsAsDefault() {
    static sqlite3_vfs* const vfs = [] {
      g_default_vfs = sqlite3_vfs_find(nullptr);
      static sqlite3_vfs counting = *g_default_vfs;
      counting.zName = "orvo_wal_sync_counter";
      counting.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_default_vfs->szOsFile;
      counting.xOpen = counting_open;
      counting.pNext = nullptr;
      return &counting;
    }();
    EXPECT_EQ(sqlite3_vfs_register(vfs, /*makeDflt=*/1), SQLITE_OK);
  }
  ~CountingVfsAsDefault() { sqlite3_vfs_register(g_default_vfs, /*makeDflt=*/1); }
  CountingVfsAsDefault(const CountingVfsAsDefault&) = delete;
  CountingVfsAsDefault& operator=(const CountingVfsAsDefault&) = delete;
};

// [STATEMENT RECORDER]

/// The statements the store's connections run, as short labels: a PRAGMA
/// whole, anything else by its first three words.
class MessageStatementLog {
 public:
  [[nodiscard]] std::shared_ptr<const shared::Instrumentation> hook() {
    return std::make_shared<const shared::Instrumentation>([this](const shared::StatementEvent& event) {
      if (event.kind == shared::StatementEvent::Kind::FinishQuery) return;
      std::string_view text = event.diagnostic.substr(0, event.diagnostic.find(" -- binds:"));
      std::lock_guard lock(mutex_);
      labels_.push_back(label(text));
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    labels_.clear();
  }
  [[nodiscard]] std::vector<std::string> labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }

 private:
  static std::string label(std::string_view text) {
    if (text.starts_with("PRAGMA")) return std::string(text);
    std::istringstream words{std::string(text)};
    std::string out;
    std::string word;
    for (int i = 0; i < 3 && words >> word; ++i) out += (i == 0 ? "" : " ") + word;
    return out;
  }
  std::mutex mutex_;
  std::vector<std::string> labels_;
};

// [DURABLE COMMIT ON ONE CONNECTION]

TEST(DurableCommit, RaisesTheLevelForTheWorkAndPutsTheEarlierOneBackOnEveryOutcome) {
  const struct {
    SyncLevel start;
    SyncLevel during;
  } cases[] = {
      {SyncLevel::Off, SyncLevel::Full},
      {SyncLevel::Normal, SyncLevel::Full},
      {SyncLevel::Full, SyncLevel::Full},
      {SyncLevel::Extra, SyncLevel::Extra},
  };
  TempDir folder;
  auto conn = open_keyed(folder.path() / "session.db");
  for (const auto& c : cases) {
    for (const bool work_fails : {false, true}) {
      ASSERT_TRUE(shared::set_sync_level(conn, c.start));
      std::optional<SyncLevel> seen;
      const auto result = shared::with_durable_commit(conn, [&]() -> shared::QueryResult<int> {
        seen = must(shared::read_sync_level(conn));
        if (work_fails) return std::unexpected(shared::QueryError::builder("work failed"));
        return 7;
      });
      const auto level = static_cast<int>(c.start);
      EXPECT_EQ(seen, c.during) << level;
      EXPECT_EQ(must(shared::read_sync_level(conn)), c.start) << level << " failing " << work_fails;
      ASSERT_EQ(result.has_value(), !work_fails) << level;
      if (work_fails) {
        EXPECT_EQ(result.error().to_string(), "work failed");
      } else {
        EXPECT_EQ(*result, 7);
      }
    }
  }
}

TEST(DurableCommit, InsideATransactionItRefusesAndRunsNothing) {
  TempDir folder;
  auto conn = open_keyed(folder.path() / "session.db");
  ASSERT_TRUE(shared::set_sync_level(conn, SyncLevel::Normal));
  ASSERT_TRUE(conn.begin_transaction());
  bool ran = false;
  const auto result = shared::with_durable_commit(conn, [&]() -> shared::QueryResult<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().to_string(), ::testing::HasSubstr("Safety level may not be changed inside a transaction"));
  EXPECT_FALSE(ran);
  ASSERT_TRUE(conn.rollback_transaction());
  EXPECT_EQ(must(shared::read_sync_level(conn)), SyncLevel::Normal);
}

TEST(DurableCommit, ALevelThatCannotBePutBackAfterASuccessfulWorkIsReported) {
  TempDir folder;
  auto conn = open_keyed(folder.path() / "session.db");
  ASSERT_TRUE(shared::set_sync_level(conn, SyncLevel::Normal));
  // The work leaves a transaction open, so the level cannot be lowered.
  const auto result = shared::with_durable_commit(conn, [&]() -> shared::QueryResult<void> {
    return conn.begin_transaction();
  });
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().to_string(), ::testing::HasSubstr("Safety level may not be changed inside a transaction"));
  ASSERT_TRUE(conn.rollback_transaction());
}

// [STORE FIXTURE]

constexpr const char* kChat = "120363041234567890@g.zaravuzu.net";
constexpr const char* kSender = "4915112345678:3@u.zaravuzu.net";

class MessageOperationsTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "session.db"; }

  /// The store on the counting VFS, with the statement log, a counting
  /// commit barrier, no busy wait inside SQLite and recorded retry waits.
  std::shared_ptr<SqliteStore> open(std::int32_t device_id = 1,
                                    sqlite_store::SynchronousMode synchronous = sqlite_store::SynchronousMode::Normal) {
    auto config = file_config(file(), device_id);
    config.synchronous = synchronous;
    config.instrumentation = log_.hook();
    config.commit_barrier = barrier_;
    config.busy_timeout = std::chrono::microseconds(0);
    sqlite_store::StoreRuntime runtime;
    runtime.retry_wait = recording_retry_wait(waits_, on_wait_);
    return open_store(io_, config, std::move(runtime));
  }

  template <class T>
  T ok(StoreResult<T> result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string() + ": " + source_text(result.error()));
    if constexpr (!std::is_void_v<T>) {
      if (!result) return T{};
      return std::move(*result);
    }
  }

  /// The synchronous level of the store's write connection (the pool holds
  /// one), read through the same runner the writes use.
  std::int64_t write_connection_level(SqliteStore& store) {
    SqliteStore::BodyMaker<std::int64_t> probe = [] {
      return SqliteStore::NamedBody<std::int64_t>([](shared::StoreConnection& conn) -> shared::QueryResult<std::int64_t> {
        ORVO_TRY(level, shared::read_sync_level(conn));
        return static_cast<std::int64_t>(level);
      });
    };
    return ok(run_task(io_, store.run_named_read<std::int64_t>("probe", std::move(probe))));
  }

  std::int64_t raw_int(const std::string& sql) {
    auto raw = open_keyed(file());
    return query_int(raw, sql);
  }

  CountingVfsAsDefault counting_vfs_;  // first: outlives everything the test opens
  TempDir folder_;
  asio::io_context io_;
  MessageStatementLog log_;
  std::shared_ptr<CountingBarrier> barrier_ = std::make_shared<CountingBarrier>();
  std::vector<std::uint64_t> waits_;
  std::function<void()> on_wait_;
};

/// One operation of the store with what it must do.
struct MessageOp {
  const char* name;
  std::function<StoreTask<void>(SqliteStore&)> run;
  bool durable;                      ///< its commit gates an acknowledgement
  bool awaits_barrier;
  std::vector<std::string> statements;  ///< labels, in order
};

void PrintTo(const MessageOp& op, std::ostream* out) { *out << op.name; }

template <class T>
[[nodiscard]] StoreTask<void> dropped(StoreTask<T> task) {
  auto result = co_await std::move(task);
  if (!result) co_return std::unexpected(std::move(result).error());
  co_return StoreResult<void>{};
}

const std::string kRaise = "PRAGMA synchronous = FULL";
const std::string kRestore = "PRAGMA synchronous = NORMAL";
const std::string kRead = "PRAGMA synchronous";
const std::string kReplace = "REPLACE INTO `pending_inbound_messages`";
const std::string kPendingDelete = "DELETE FROM `pending_inbound_messages`";
const std::string kPendingSelect = "SELECT `pending_inbound_messages`.`message` FROM";

const MessageOp kOps[] = {
    {"store_pending_inbound",
     [](SqliteStore& s) { return s.store_pending_inbound(kChat, kSender, "m9", Bytes{9}); }, true, true,
     {kRead, kRaise, kReplace, kRestore}},
    {"store_pending_inbound_batch",
     [](SqliteStore& s) {
       return s.store_pending_inbound_batch({{kChat, kSender, "m8", Bytes{8}}, {kChat, kSender, "m9", Bytes{9}}});
     },
     true, true, {kRead, kRaise, "BEGIN", kReplace, kReplace, "COMMIT", kRestore}},
    {"get_pending_inbound", [](SqliteStore& s) { return dropped(s.get_pending_inbound(kChat, kSender, "m1")); }, false,
     false, {kPendingSelect}},
    {"delete_pending_inbound", [](SqliteStore& s) { return s.delete_pending_inbound(kChat, kSender, "m1"); }, false,
     true, {kPendingDelete}},
    {"delete_pending_inbound_batch",
     [](SqliteStore& s) { return s.delete_pending_inbound_batch({{kChat, kSender, "m1"}, {kChat, kSender, "m2"}}); },
     false, true, {"BEGIN", kPendingDelete, kPendingDelete, "COMMIT"}},
    {"delete_expired_pending_inbound", [](SqliteStore& s) { return dropped(s.delete_expired_pending_inbound(1LL << 40)); },
     false, true, {kPendingDelete}},
    {"store_sent_message", [](SqliteStore& s) { return s.store_sent_message(kChat, "s9", Bytes{9}); }, false, true,
     {"REPLACE INTO `sent_messages`"}},
    {"get_sent_message", [](SqliteStore& s) { return dropped(s.get_sent_message(kChat, "s1")); }, false, false,
     {"SELECT `sent_messages`.`payload` FROM"}},
    {"take_sent_message", [](SqliteStore& s) { return dropped(s.take_sent_message(kChat, "s1")); }, false, true,
     {"BEGIN IMMEDIATE", "SELECT `sent_messages`.`payload` FROM", "DELETE FROM `sent_messages`", "COMMIT"}},
    {"delete_expired_sent_messages", [](SqliteStore& s) { return dropped(s.delete_expired_sent_messages(1LL << 40)); },
     false, true, {"DELETE FROM `sent_messages`"}},
};

class EachMessageOperation : public MessageOperationsTest, public ::testing::WithParamInterface<MessageOp> {
 protected:
  /// Rows for every operation to find, and a WAL already begun.
  void seed(SqliteStore& store) {
    ok(run_task(io_, store.store_pending_inbound_batch({{kChat, kSender, "m1", Bytes{1}}, {kChat, kSender, "m2", Bytes{2}}})));
    ok(run_task(io_, store.store_sent_message(kChat, "s1", Bytes{1})));
  }
};

TEST_P(EachMessageOperation, SyncsTheWalBeforeReturningExactlyWhenItsCommitGatesAnAcknowledgement) {
  const MessageOp& op = GetParam();
  auto store = open();
  ASSERT_TRUE(store);
  seed(*store);
  const int before = g_wal_syncs;

  ok(run_task(io_, op.run(*store)));

  if (op.durable) {
    EXPECT_GT(g_wal_syncs, before) << op.name;
  } else {
    EXPECT_EQ(g_wal_syncs, before) << op.name;
  }
  EXPECT_EQ(write_connection_level(*store), 1) << op.name << " left its connection above NORMAL";
}

TEST_P(EachMessageOperation, RunsItsStatementsInItsOwnTransactionMode) {
  const MessageOp& op = GetParam();
  auto store = open();
  ASSERT_TRUE(store);
  seed(*store);
  log_.clear();

  ok(run_task(io_, op.run(*store)));

  EXPECT_THAT(log_.labels(), ElementsAreArray(op.statements)) << op.name;
}

TEST_P(EachMessageOperation, AwaitsTheCommitBarrierUnlessItIsARead) {
  const MessageOp& op = GetParam();
  auto store = open();
  ASSERT_TRUE(store);
  seed(*store);
  const int before = barrier_->waits;

  ok(run_task(io_, op.run(*store)));

  EXPECT_EQ(barrier_->waits - before, op.awaits_barrier ? 1 : 0) << op.name;
}

INSTANTIATE_TEST_SUITE_P(MessageOperations, EachMessageOperation, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<MessageOp>& op) { return std::string(op.param.name); });

// [DURABLE BATCH: FAILURE AND RETRY]

TEST_F(MessageOperationsTest, AFailedBatchIsRolledBackWholeAndItsConnectionPutBackToNormal) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_pending_inbound(kChat, kSender, "m1", Bytes{1})));
  log_.clear();

  // The second entry cannot be bound (a NUL inside a text).
  const auto failed = run_task(io_, store->store_pending_inbound_batch({{kChat, kSender, "m1", Bytes{0x11}},
                                                                       {kChat, kSender, std::string("m\0x", 3), Bytes{2}},
                                                                       {kChat, kSender, "m3", Bytes{3}}}));

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Database);
  EXPECT_THAT(log_.labels(), ElementsAre(kRead, kRaise, "BEGIN", kReplace, kReplace, "ROLLBACK", kRestore));
  EXPECT_EQ(write_connection_level(*store), 1);
  EXPECT_EQ(ok(run_task(io_, store->get_pending_inbound(kChat, kSender, "m1"))), Bytes{1});
  EXPECT_EQ(raw_int("SELECT count(*) FROM pending_inbound_messages"), 1);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(MessageOperationsTest, ABusyAttemptPutsTheLevelBackAndTheRetryCommitsDurably) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_sent_message(kChat, "s1", Bytes{1})));
  LockHolder holder(file());
  holder.lock();
  on_wait_ = [&] { holder.unlock(); };
  log_.clear();
  const int before = g_wal_syncs;

  ok(run_task(io_, store->store_pending_inbound_batch({{kChat, kSender, "m1", Bytes{1}}, {kChat, kSender, "m2", Bytes{2}}})));

  EXPECT_THAT(waits_, ElementsAre(10));
  EXPECT_THAT(log_.labels(), ElementsAre(kRead, kRaise, "BEGIN", kReplace, "ROLLBACK", kRestore,  //
                                         kRead, kRaise, "BEGIN", kReplace, kReplace, "COMMIT", kRestore));
  EXPECT_GT(g_wal_syncs, before);
  EXPECT_EQ(write_connection_level(*store), 1);
  EXPECT_EQ(raw_int("SELECT count(*) FROM pending_inbound_messages"), 2);
}

TEST_F(MessageOperationsTest, AStoreConfiguredFullIsLeftAtFull) {
  auto store = open(1, sqlite_store::SynchronousMode::Full);
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_sent_message(kChat, "s1", Bytes{1})));
  log_.clear();
  const int before = g_wal_syncs;

  ok(run_task(io_, store->store_pending_inbound(kChat, kSender, "m1", Bytes{1})));

  EXPECT_THAT(log_.labels(), ElementsAre(kRead, kReplace));
  EXPECT_GT(g_wal_syncs, before);
  EXPECT_EQ(write_connection_level(*store), 2);
}

// [EMPTY BATCHES]

TEST_F(MessageOperationsTest, AnEmptyBatchSucceedsWithoutPermitStatementOrBarrier) {
  auto store = open();
  ASSERT_TRUE(store);
  store->close();  // any operation that asks for the permit now fails
  log_.clear();
  const int barrier_before = barrier_->waits;

  ok(run_task(io_, store->store_pending_inbound_batch({})));
  ok(run_task(io_, store->delete_pending_inbound_batch({})));

  EXPECT_TRUE(log_.labels().empty());
  EXPECT_EQ(barrier_->waits, barrier_before);
  const auto refused = run_task(io_, store->store_pending_inbound_batch({{kChat, kSender, "m1", Bytes{1}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(refused.error()), "semaphore closed");
}

// [ROWS]

TEST_F(MessageOperationsTest, RowsOfAnotherAccountAreNeverReadReplacedOrDeleted) {
  auto mine = open(1);
  auto theirs = open(2);
  ASSERT_TRUE(mine && theirs);
  ok(run_task(io_, mine->store_pending_inbound(kChat, kSender, "m1", Bytes{1})));
  ok(run_task(io_, mine->store_sent_message(kChat, "s1", Bytes{1})));

  EXPECT_EQ(ok(run_task(io_, theirs->get_pending_inbound(kChat, kSender, "m1"))), std::nullopt);
  EXPECT_EQ(ok(run_task(io_, theirs->get_sent_message(kChat, "s1"))), std::nullopt);
  EXPECT_EQ(ok(run_task(io_, theirs->take_sent_message(kChat, "s1"))), std::nullopt);
  ok(run_task(io_, theirs->delete_pending_inbound(kChat, kSender, "m1")));
  ok(run_task(io_, theirs->delete_pending_inbound_batch({{kChat, kSender, "m1"}})));
  EXPECT_EQ(ok(run_task(io_, theirs->delete_expired_pending_inbound(1LL << 40))), 0u);
  EXPECT_EQ(ok(run_task(io_, theirs->delete_expired_sent_messages(1LL << 40))), 0u);
  ok(run_task(io_, theirs->store_pending_inbound_batch({{kChat, kSender, "m1", Bytes{2}}})));
  ok(run_task(io_, theirs->store_sent_message(kChat, "s1", Bytes{2})));

  EXPECT_EQ(ok(run_task(io_, mine->get_pending_inbound(kChat, kSender, "m1"))), Bytes{1});
  EXPECT_EQ(ok(run_task(io_, mine->get_sent_message(kChat, "s1"))), Bytes{1});
  EXPECT_EQ(ok(run_task(io_, theirs->get_pending_inbound(kChat, kSender, "m1"))), Bytes{2});
  EXPECT_EQ(raw_int("SELECT count(*) FROM pending_inbound_messages"), 2);
  EXPECT_EQ(raw_int("SELECT count(*) FROM sent_messages"), 2);
}

TEST_F(MessageOperationsTest, StoringAgainReplacesTheRowAndRestartsItsAge) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_pending_inbound(kChat, kSender, "m1", Bytes{1})));
  ok(run_task(io_, store->store_sent_message(kChat, "s1", Bytes{1})));
  {
    auto raw = open_keyed(file());
    exec(raw, "UPDATE pending_inbound_messages SET inserted_at = 10");
    exec(raw, "UPDATE sent_messages SET created_at = 10");
  }

  ok(run_task(io_, store->store_pending_inbound(kChat, kSender, "m1", Bytes{2})));
  ok(run_task(io_, store->store_sent_message(kChat, "s1", Bytes{2})));

  EXPECT_EQ(ok(run_task(io_, store->get_pending_inbound(kChat, kSender, "m1"))), Bytes{2});
  EXPECT_EQ(ok(run_task(io_, store->get_sent_message(kChat, "s1"))), Bytes{2});
  EXPECT_EQ(raw_int("SELECT count(*) FROM pending_inbound_messages WHERE inserted_at > 10"), 1);
  EXPECT_EQ(raw_int("SELECT count(*) FROM sent_messages WHERE created_at > 10"), 1);
}

TEST_F(MessageOperationsTest, ExpiryDeletesOnlyRowsStrictlyOlderThanTheCutOffAndCountsThem) {
  const struct {
    const char* table;
    const char* age_column;
    std::function<StoreTask<std::uint32_t>(SqliteStore&, std::int64_t)> sweep;
  } cases[] = {
      {"pending_inbound_messages", "inserted_at",
       [](SqliteStore& s, std::int64_t cutoff) { return s.delete_expired_pending_inbound(cutoff); }},
      {"sent_messages", "created_at",
       [](SqliteStore& s, std::int64_t cutoff) { return s.delete_expired_sent_messages(cutoff); }},
  };
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_pending_inbound_batch(
                       {{kChat, kSender, "m1", Bytes{1}}, {kChat, kSender, "m2", Bytes{2}}, {kChat, kSender, "m3", Bytes{3}}})));
  for (const char* id : {"s1", "s2", "s3"}) ok(run_task(io_, store->store_sent_message(kChat, id, Bytes{1})));
  for (const auto& c : cases) {
    {
      auto raw = open_keyed(file());
      exec(raw, std::string("UPDATE ") + c.table + " SET " + c.age_column + " = 1000");
      exec(raw, std::string("UPDATE ") + c.table + " SET " + c.age_column + " = 2000 WHERE rowid = (SELECT max(rowid) FROM " +
                    c.table + ")");
    }
    EXPECT_EQ(ok(run_task(io_, c.sweep(*store, 1000))), 0u) << c.table;
    EXPECT_EQ(ok(run_task(io_, c.sweep(*store, 1001))), 2u) << c.table;
    EXPECT_EQ(ok(run_task(io_, c.sweep(*store, 1001))), 0u) << c.table;
    EXPECT_EQ(raw_int(std::string("SELECT count(*) FROM ") + c.table), 1) << c.table;
  }
}

TEST_F(MessageOperationsTest, ChatSenderAndIdTogetherMakeTheKey) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_pending_inbound_batch({{"c1", "s1", "id", Bytes{1}},
                                                       {"c2", "s1", "id", Bytes{2}},
                                                       {"c1", "s2", "id", Bytes{3}},
                                                       {"c1", "s1", "id", Bytes{4}}})));  // repeats the first key

  EXPECT_EQ(raw_int("SELECT count(*) FROM pending_inbound_messages"), 3);
  EXPECT_EQ(ok(run_task(io_, store->get_pending_inbound("c1", "s1", "id"))), Bytes{4});
  ok(run_task(io_, store->delete_pending_inbound("c2", "s1", "id")));
  EXPECT_EQ(ok(run_task(io_, store->get_pending_inbound("c2", "s1", "id"))), std::nullopt);
  EXPECT_EQ(ok(run_task(io_, store->get_pending_inbound("c1", "s2", "id"))), Bytes{3});
  EXPECT_EQ(ok(run_task(io_, store->get_pending_inbound("c1", "s1", "id"))), Bytes{4});
}

TEST_F(MessageOperationsTest, AFailedDeleteBatchDeletesNothing) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_pending_inbound_batch({{kChat, kSender, "m1", Bytes{1}}, {kChat, kSender, "m2", Bytes{2}}})));
  log_.clear();

  const auto failed = run_task(
      io_, store->delete_pending_inbound_batch({{kChat, kSender, "m1"}, {kChat, kSender, std::string("m\0", 2)}, {kChat, kSender, "m2"}}));

  ASSERT_FALSE(failed);
  EXPECT_THAT(log_.labels(), ElementsAre("BEGIN", kPendingDelete, kPendingDelete, "ROLLBACK"));
  EXPECT_EQ(raw_int("SELECT count(*) FROM pending_inbound_messages"), 2);
}

TEST_F(MessageOperationsTest, ATakeWhoseDeleteFailsLeavesTheRowAndHandsOutNoPayload) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run_task(io_, store->store_sent_message(kChat, "s1", Bytes{5})));
  {
    auto raw = open_keyed(file());
    exec(raw, "CREATE TRIGGER refuse_delete BEFORE DELETE ON sent_messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }

  const auto taken = run_task(io_, store->take_sent_message(kChat, "s1"));

  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), StoreError::Kind::Database);
  EXPECT_THAT(source_text(taken.error()), ::testing::HasSubstr("refused"));
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(ok(run_task(io_, store->get_sent_message(kChat, "s1"))), Bytes{5});
  {
    auto raw = open_keyed(file());
    exec(raw, "DROP TRIGGER refuse_delete");
  }
  EXPECT_EQ(ok(run_task(io_, store->get_sent_message(kChat, "s1"))), Bytes{5});
  EXPECT_EQ(ok(run_task(io_, store->take_sent_message(kChat, "s1"))), Bytes{5});
  EXPECT_EQ(ok(run_task(io_, store->take_sent_message(kChat, "s1"))), std::nullopt);
  EXPECT_EQ(ok(run_task(io_, store->get_sent_message(kChat, "s1"))), std::nullopt);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
