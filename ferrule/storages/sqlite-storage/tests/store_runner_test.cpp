// The store's runners: permits, blocking jobs, the retry of a locked or busy
// database, the commit barrier and the mapping of failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "ferrule/ferrobase/support/async_hold.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/store_runners.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StoreRunnerTest : public ::testing::Test {
 protected:
  std::shared_ptr<SqliteStore> open(sqlite_store::SqliteStoreConfig config) {
    sqlite_store::StoreRuntime runtime;
    runtime.retry_wait = recording_retry_wait(delays_, on_delay_);
    return open_store(io_, config, std::move(runtime));
  }
  sqlite_store::SqliteStoreConfig no_busy_wait() {
    auto config = file_config(folder_.path() / "session.db");
    config.busy_timeout = std::chrono::microseconds(0);
    return config;
  }

  TempDir folder_;
  asio::io_context io_;
  std::vector<std::uint64_t> delays_;
  std::function<void()> on_delay_;
};

TEST_F(StoreRunnerTest, NamedWriteRetriesALockedDatabaseSixTimesThenReportsTheLastError) {
  auto store = open(no_busy_wait());
  StoreLogCapture log;
  LockHolder holder(folder_.path() / "session.db");
  holder.lock();

  const auto result = run_task(io_, store->session_write("a@u.zaravuzu.net.0", Bytes{1, 2, 3}));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(result.error()), "database is locked");
  EXPECT_THAT(delays_, ElementsAre(10, 20, 40, 80, 160));
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.starts_with("warning")) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_THAT(warnings[0], HasSubstr("session_write busy/locked, retry 2/6 in 20ms: database is locked"));
  EXPECT_THAT(warnings[3], HasSubstr("session_write busy/locked, retry 5/6 in 160ms: database is locked"));
  holder.unlock();
}

TEST_F(StoreRunnerTest, NamedWriteSucceedsWhenTheLockGoesDuringTheFirstDelay) {
  auto store = open(no_busy_wait());
  StoreLogCapture log;
  LockHolder holder(folder_.path() / "session.db");
  holder.lock();
  on_delay_ = [&] { holder.unlock(); };

  const auto written = run_task(io_, store->put_sessions_batch({{"a@u.zaravuzu.net.0", Bytes{7}}}));

  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_THAT(delays_, ElementsAre(10));
  for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("warning")) << line;
  const auto read = run_task(io_, store->get_session("a@u.zaravuzu.net.0"));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, Bytes{7});
}

TEST_F(StoreRunnerTest, UnnamedWritesAndNamedReadsFollowTheirOwnRetryRule) {
  auto store = open(no_busy_wait());
  ASSERT_TRUE(run_task(io_, store->store_sent_message("chat@g.zaravuzu.net", "m1", Bytes{9})));
  LockHolder holder(folder_.path() / "session.db");
  holder.lock();

  // Unnamed writes report the first locked error.
  const auto deleted = run_task(io_, store->delete_session("a@u.zaravuzu.net.0"));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(source_text(deleted.error()), "database is locked");
  const auto put = run_task(io_, store->put_sender_key("g:a", Bytes{1}));
  ASSERT_FALSE(put);
  EXPECT_TRUE(delays_.empty());

  // A named read runs under the write permit but reads fine in WAL mode
  // while another connection writes.
  const auto sent = run_task(io_, store->get_sent_message("chat@g.zaravuzu.net", "m1"));
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(**sent, Bytes{9});
  holder.unlock();
}

TEST_F(StoreRunnerTest, EmptyBatchesFinishWithoutAPermitWhileOthersFailOnAClosedStore) {
  auto store = open(file_config(folder_.path() / "session.db"));
  store->close();

  EXPECT_TRUE(run_task(io_, store->put_sessions_batch({})));
  EXPECT_TRUE(run_task(io_, store->delete_identities_batch({})));
  EXPECT_TRUE(run_task(io_, store->store_prekeys_batch({}, true)));
  EXPECT_TRUE(run_task(io_, store->put_app_state_mutation_macs("regular", 3, {})));
  EXPECT_TRUE(run_task(io_, store->put_lid_mappings({})));
  const auto sessions = run_task(io_, store->get_sessions_batch({}));
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
  const auto lists = run_task(io_, store->get_device_lists({}));
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->empty());

  const auto write = run_task(io_, store->put_sessions_batch({{"a", Bytes{1}}}));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(write.error()), "semaphore closed");
  EXPECT_EQ(write.error().debug_string(), "Database(AcquireError(\"semaphore closed\"))");
  // The commit of a patch has no short cut.
  EXPECT_FALSE(run_task(io_, store->commit_app_state_patch("regular", {}, {}, {})));
}

/// A named write whose body fails `failures` times (the n-th failure is
/// `failure(n)`), then gives 7.
[[nodiscard]] StoreTask<int> flaky_named_write(std::shared_ptr<SqliteStore> store, int failures, int* calls,
                                               std::function<shared::QueryError(int)> failure) {
  auto running = store->run_named_write<int>("session_write", [=]() -> SqliteStore::NamedBody<int> {
    return [=](shared::StoreConnection&) -> shared::QueryResult<int> {
      const int call = (*calls)++;
      if (call < failures) return std::unexpected(failure(call));
      return 7;
    };
  });
  co_return co_await std::move(running);
}

TEST_F(StoreRunnerTest, TheNamedRunnerRetriesOnlyBusyFailuresWithGrowingWaits) {
  auto store = open(file_config(folder_.path() / "session.db"));
  using ErrorKind = shared::QueryError::DatabaseErrorKind;
  const auto general = [](std::string text) {
    return [text](int call) { return shared::QueryError::database(ErrorKind::Unknown, text + " #" + std::to_string(call)); };
  };
  const struct {
    const char* name;
    std::function<shared::QueryError(int)> failure;
    int failures;  ///< failures before success (6 = never succeeds)
    std::vector<std::uint64_t> waits;
    int calls;
    bool ok;
    const char* final_error;  ///< the error reported when !ok
  } cases[] = {
      {"no failure", general("database is locked"), 0, {}, 1, true, ""},
      {"one locked", general("database is locked"), 1, {10}, 2, true, ""},
      {"two busy", general("database is busy"), 2, {10, 20}, 3, true, ""},
      {"five locked", general("database table is locked"), 5, {10, 20, 40, 80, 160}, 6, true, ""},
      // The sixth failure is final and is reported as it is, not as
      // exhausted retries.
      {"six locked", general("database is locked"), 6, {10, 20, 40, 80, 160}, 6, false, "database is locked #5"},
      {"case matters", general("database is Locked"), 1, {}, 1, false, "database is Locked #0"},
      {"unique though busy",
       [](int) { return shared::QueryError::database(ErrorKind::UniqueViolation, "UNIQUE constraint failed: busy"); }, 1,
       {}, 1, false, "UNIQUE constraint failed: busy"},
      {"closed though locked",
       [](int) { return shared::QueryError::database(ErrorKind::ClosedConnection, "connection locked and closed"); }, 1,
       {}, 1, false, "connection locked and closed"},
      {"not found", [](int) { return shared::QueryError::not_found(); }, 1, {}, 1, false, "Record not found"},
  };
  for (const auto& c : cases) {
    delays_.clear();
    int calls = 0;
    const auto result = run_task(io_, flaky_named_write(store, c.failures, &calls, c.failure));
    EXPECT_EQ(delays_, c.waits) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    ASSERT_EQ(result.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*result, 7) << c.name;
      continue;
    }
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Database) << c.name;
    EXPECT_EQ(source_text(result.error()), c.final_error) << c.name;
  }
}

[[nodiscard]] StoreTask<void> throwing_write(std::shared_ptr<SqliteStore> store) {
  auto task_1 = store->run_write([](shared::StoreConnection&) -> StoreResult<void> {
    throw std::runtime_error("boom");
  });
  co_return co_await std::move(task_1);
}

TEST_F(StoreRunnerTest, ABodyThatThrowsIsAFailedJobAndItsPermitComesBack) {
  auto store = open(file_config(folder_.path() / "session.db"));
  const auto failed = run_task(io_, throwing_write(store));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Database);
  EXPECT_THAT(source_text(failed.error()), HasSubstr("boom"));
  // The single write permit is free again.
  EXPECT_TRUE(run_task(io_, store->session_write("a", Bytes{1})));
}

class FlakyBarrier final : public ferrule::ferrobase::store_backend::CommitBarrier {
 public:
  StoreTask<void> wait() override {
    ++calls;
    if (fail) co_return std::unexpected(StoreError::io(std::make_error_code(std::errc::io_error)));
    co_return StoreResult<void>{};
  }
  int calls = 0;
  bool fail = false;
};

TEST_F(StoreRunnerTest, AFailingCommitBarrierIsReportedButTheWriteStaysCommitted) {
  auto barrier = std::make_shared<FlakyBarrier>();
  auto config = file_config(folder_.path() / "session.db");
  config.commit_barrier = barrier;
  auto store = open(config);
  EXPECT_EQ(barrier->calls, 1);  // once at opening

  ASSERT_TRUE(run_task(io_, store->session_write("a", Bytes{1})));
  EXPECT_EQ(barrier->calls, 2);
  barrier->fail = true;
  const auto written = run_task(io_, store->session_write("b", Bytes{2}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(written.error()), "post-commit durability barrier failed");
  EXPECT_FALSE(run_task(io_, store->delete_session("a")));
  // A named read (the second entry point of the named runner) never waits
  // for the barrier.
  const auto before_read = barrier->calls;
  EXPECT_TRUE(run_task(io_, store->get_sent_message("chat@g.zaravuzu.net", "m1")));
  EXPECT_EQ(barrier->calls, before_read);
  // Reads never wait for the barrier; both writes are there.
  const auto calls = barrier->calls;
  const auto b = run_task(io_, store->get_session("b"));
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, Bytes{2});
  const auto a = run_task(io_, store->has_session("a"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(*a);
  EXPECT_EQ(barrier->calls, calls);
}

TEST_F(StoreRunnerTest, APoolThatHandsOutNoConnectionIsAConnectionErrorWithoutRetry) {
  shared::PoolSettings settings;
  settings.connection_timeout = std::chrono::milliseconds(20);
  // A database that stays locked: the pool keeps trying until its wait ends.
  auto pool = shared::ConnectionPool::create(settings, []() -> ferrule::ferrobase::store_backend::StoreResult<shared::StoreConnection> {
    return std::unexpected(shared::to_store_error(
        shared::QueryError::database(shared::QueryError::DatabaseErrorKind::Unknown, "database is locked")));
  });
  sqlite_store::StoreRuntime runtime;
  runtime.retry_wait = [this](std::uint64_t ms) {
    delays_.push_back(ms);
    return std::chrono::nanoseconds::zero();
  };
  auto store = SqliteStore::create(sqlite_store::StoreParts{.pool = pool}, runtime);

  for (const auto& result : {run_task(io_, store->session_write("a", Bytes{1})),
                             run_task(io_, store->delete_session("a")),
                             run_task(io_, store->put_lid_mapping({.lid = "1", .phone_number = "2"}))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Connection);
    EXPECT_THAT(source_text(result.error()), HasSubstr("timed out waiting for connection"));
  }
  const auto read = run_task(io_, store->get_pn_for_lid("1"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), StoreError::Kind::Connection);
  EXPECT_TRUE(delays_.empty());
}

asio::awaitable<void> hold_permit(std::shared_ptr<SqliteStore> store, std::optional<ferrule::ferrobase::support::AsyncHold>* out) {
  auto permit = co_await store->write_permit();
  EXPECT_TRUE(permit);
  if (permit) out->emplace(std::move(*permit));
}

template <class T>
asio::awaitable<void> note_done(asio::awaitable<T> task, std::atomic<bool>* done) {
  (void)co_await std::move(task);
  *done = true;
}

TEST_F(StoreRunnerTest, WithOneConnectionReadsTakeNoPermitWhilePlainReadsWaitForTheWritePermit) {
  auto config = file_config(folder_.path() / "session.db");
  config.read_pool_size = 0;
  auto store = open(config);
  ASSERT_TRUE(run_task(io_, store->session_write("a@u.zaravuzu.net.0", Bytes{1})));

  std::optional<ferrule::ferrobase::support::AsyncHold> permit;
  asio::co_spawn(io_, hold_permit(store, &permit), ferrule::ferrobase::support::log_stray_exception{"hold"});
  io_.restart();
  io_.run();
  ASSERT_TRUE(permit && permit->owns());

  // run_read goes ahead while the only permit is held.
  const auto read = run_task(io_, store->get_session("a@u.zaravuzu.net.0"));
  ASSERT_TRUE(read && *read);

  // run_plain_read queues for the permit.
  std::atomic<bool> done = false;
  asio::co_spawn(io_, note_done(store->get_identities_and_sessions("a"), &done),
                 ferrule::ferrobase::support::log_stray_exception{"plain read"});
  io_.restart();
  io_.poll();
  EXPECT_FALSE(done);
  permit.reset();
  io_.restart();
  io_.run();
  EXPECT_TRUE(done);
}

TEST_F(StoreRunnerTest, WithSeveralConnectionsAndNoReadPoolReadsWaitForAWritePermitAndRunInATransaction) {
  auto config = file_config(folder_.path() / "session.db");
  config.write_pool_size = 2;
  config.read_pool_size = 0;
  std::mutex mutex;
  std::vector<std::string> commands;
  config.instrumentation = std::make_shared<const shared::Instrumentation>([&](const shared::StatementEvent& event) {
    if (event.kind == shared::StatementEvent::Kind::FinishQuery) return;
    std::lock_guard lock(mutex);
    commands.emplace_back(event.diagnostic.substr(0, event.diagnostic.find(' ')));
  });
  auto store = open(config);
  ASSERT_TRUE(run_task(io_, store->session_write("a@u.zaravuzu.net.0", Bytes{1})));

  // Both write permits held: the read queues behind them.
  std::optional<ferrule::ferrobase::support::AsyncHold> first;
  std::optional<ferrule::ferrobase::support::AsyncHold> second;
  asio::co_spawn(io_, hold_permit(store, &first), ferrule::ferrobase::support::log_stray_exception{"hold"});
  asio::co_spawn(io_, hold_permit(store, &second), ferrule::ferrobase::support::log_stray_exception{"hold"});
  io_.restart();
  io_.run();
  ASSERT_TRUE(first && second);
  {
    std::lock_guard lock(mutex);
    commands.clear();
  }
  std::atomic<bool> done = false;
  asio::co_spawn(io_, note_done(store->get_session("a@u.zaravuzu.net.0"), &done),
                 ferrule::ferrobase::support::log_stray_exception{"read"});
  io_.restart();
  io_.poll();
  EXPECT_FALSE(done);
  first.reset();
  io_.restart();
  io_.run();
  EXPECT_TRUE(done);
  std::lock_guard lock(mutex);
  EXPECT_THAT(commands, ElementsAre("BEGIN", "SELECT", "COMMIT"));
}

TEST_F(StoreRunnerTest, AReadPoolServesReadsWhileTheWritePermitIsHeld) {
  auto store = open(file_config(folder_.path() / "session.db"));  // WAL, read pool of 1
  ASSERT_TRUE(run_task(io_, store->store_prekey(5, Bytes{5}, false)));
  std::optional<ferrule::ferrobase::support::AsyncHold> permit;
  asio::co_spawn(io_, hold_permit(store, &permit), ferrule::ferrobase::support::log_stray_exception{"hold"});
  io_.restart();
  io_.run();
  ASSERT_TRUE(permit);

  const auto read = run_task(io_, store->get_prekey(5));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, Bytes{5});
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
