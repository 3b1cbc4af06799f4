// The persistence manager over a real keyed store: changes, snapshots,
// flushes (nothing to do, failures, a change during a save, a caller that
// stops waiting), opening, the sender-key pass-throughs and the background
// saver.
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/store/persistence_manager/background_saver.h"
#include "ferrule/src/store/persistence_manager/tests/forwarding_store.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "ferrule/ferrobase/support/logger.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::store::persistence_manager::testing {

StoreTask<void> ForwardingStore::save_device_data(Device device) {
  ++saves;
  if (save_started) save_started->fire();
  if (gate) {
    const auto gate_copy = gate;
    (void)co_await gate_copy->wait();
  }
  if (fail_with) co_return std::unexpected(StoreError::validation(*fail_with));
  last_saved = device;
  co_return co_await inner_->save_device_data(std::move(device));
}

namespace {

namespace device = ferrule::ferrobase::store::device;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::ManualClock;
using testkit::support::LogCapture;
using testkit::support::run_task;
using ::testing::Contains;
using testkit::support::TempDir;

/// Collects the manager's log lines with its logger lowered to debug.
class DebugLog : public LogCapture {
 public:
  DebugLog()
      : LogCapture(kTarget),
        logger_(ferrule::ferrobase::support::logger_for(kTarget)),
        old_level_(logger_->level()) {
    logger_->set_level(spdlog::level::debug);
  }
  ~DebugLog() { logger_->set_level(old_level_); }
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

 private:
  static constexpr std::string_view kTarget = "ferrule::store::persistence_manager";
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_;
};

/// Runs `io` until `done` holds; fails the test when nothing more can run
/// or the generous safety limit passes first.
void run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(100));
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the awaited event never came";
  }
}

/// A flush started as its own task; `result` is set when it ends.
struct SpawnedFlush {
  std::optional<StoreResult<void>> result;
  asio::cancellation_signal stop;
};

void spawn_flush(asio::io_context& io, PersistenceManager& manager, SpawnedFlush& flush) {
  auto task = manager.flush();
  asio::co_spawn(io, std::move(task),
                 asio::bind_cancellation_slot(flush.stop.slot(), [&flush](std::exception_ptr error,
                                                                          StoreResult<void> result) {
                   if (error) std::rethrow_exception(error);
                   flush.result.emplace(std::move(result));
                 }));
}

class PersistenceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_ / "session.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<ForwardingStore>(inner_);
    auto opened = run_task(io_, PersistenceManager::open(store_, clock_));
    ASSERT_TRUE(opened) << opened.error().message();
    manager_ = *opened;
  }

  void modify(DeviceCommand command) { run_task(io_, manager_->modify_device(std::move(command))); }
  StoreResult<void> flush() { return run_task(io_, manager_->flush()); }
  std::optional<Device> stored() {
    auto loaded = run_task(io_, inner_->load_device_data());
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }
  std::shared_ptr<Event> new_event() { return std::make_shared<Event>(io_.get_executor()); }

  asio::io_context io_;
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<StoreBackend> inner_;
  std::shared_ptr<ForwardingStore> store_;
  std::shared_ptr<PersistenceManager> manager_;
};

TEST_F(PersistenceManagerTest, OpensClean) {
  EXPECT_FALSE(manager_->is_dirty());
  ASSERT_TRUE(flush());
  EXPECT_EQ(store_->saves, 0);
}

TEST_F(PersistenceManagerTest, AStoreWithoutADeviceRowGetsOneCreatedAndLoaded) {
  auto fresh_inner = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_ / "fresh.db"));
  ASSERT_NE(fresh_inner, nullptr);
  auto fresh = std::make_shared<ForwardingStore>(fresh_inner);
  ASSERT_FALSE(*run_task(io_, fresh->device_exists()));
  DebugLog log;

  auto opened = run_task(io_, PersistenceManager::open(fresh, clock_));
  ASSERT_TRUE(opened);
  EXPECT_EQ(fresh->creates, 1);
  EXPECT_THAT(log.lines(), Contains("debug PersistenceManager: Created device row with id=1."));
  EXPECT_THAT(log.lines(), Contains("debug PersistenceManager: Loaded existing device data. Initializing Device."));
  const auto row = run_task(io_, fresh_inner->load_device_data());
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE(**row == *(*opened)->device_snapshot()) << "the created row is the record in use";

  auto again = run_task(io_, PersistenceManager::open(fresh, clock_));
  ASSERT_TRUE(again);
  EXPECT_EQ(fresh->creates, 1) << "an existing row is not created again";
}

TEST_F(PersistenceManagerTest, TwoChangesThenOneFlushSaveOnceWithBoth) {
  const auto lid = device::Jid::parse("100000000000001@lid").value();
  modify(device::SetPushName{"Alice"});
  modify(device::SetLid{lid});
  EXPECT_TRUE(manager_->is_dirty());
  ASSERT_TRUE(flush());
  EXPECT_EQ(store_->saves, 1);
  EXPECT_FALSE(manager_->is_dirty());
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->push_name, "Alice");
  EXPECT_EQ(saved->lid, lid);
  ASSERT_TRUE(flush());
  EXPECT_EQ(store_->saves, 1) << "a clean record is not saved again";
}

TEST_F(PersistenceManagerTest, FailedSaveIsReturnedAndRetriedByTheNextFlush) {
  modify(device::SetPushName{"Alice"});
  store_->fail_with = "disk says no";
  const auto failed = flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), StoreError::validation("disk says no").message());
  EXPECT_TRUE(manager_->is_dirty());
  EXPECT_EQ(manager_->device_snapshot()->push_name, "Alice");

  store_->fail_with.reset();
  ASSERT_TRUE(flush());
  EXPECT_EQ(store_->saves, 2);
  EXPECT_EQ(stored()->push_name, "Alice");
}

TEST_F(PersistenceManagerTest, SnapshotTakenBeforeAChangeKeepsTheOldRecord) {
  const auto before = manager_->device_snapshot();
  modify(device::SetPushName{"Bob"});
  const auto after = manager_->device_snapshot();
  EXPECT_EQ(before->push_name, "");
  EXPECT_EQ(after->push_name, "Bob");
  EXPECT_NE(before, after);
}

TEST_F(PersistenceManagerTest, ChangeDuringARunningSaveIsSavedByTheNextFlush) {
  store_->gate = new_event();
  store_->save_started = new_event();
  modify(device::SetPushName{"first"});
  SpawnedFlush running;
  spawn_flush(io_, *manager_, running);
  run_until(io_, [&] { return store_->save_started->is_fired(); });

  modify(device::SetPushName{"second"});
  store_->gate->fire();
  run_until(io_, [&] { return running.result.has_value(); });
  ASSERT_TRUE(*running.result);
  EXPECT_EQ(store_->last_saved->push_name, "first");
  EXPECT_TRUE(manager_->is_dirty());

  ASSERT_TRUE(flush());
  EXPECT_EQ(store_->saves, 2);
  EXPECT_EQ(stored()->push_name, "second");
}

TEST_F(PersistenceManagerTest, CallerThatStopsWaitingLeavesTheSaveForTheNextFlush) {
  store_->gate = new_event();
  store_->save_started = new_event();
  modify(device::SetPushName{"kept"});
  SpawnedFlush abandoned;
  spawn_flush(io_, *manager_, abandoned);
  run_until(io_, [&] { return store_->save_started->is_fired(); });
  abandoned.stop.emit(asio::cancellation_type::terminal);
  run_until(io_, [&] { return abandoned.result.has_value(); });
  ASSERT_FALSE(*abandoned.result);

  SpawnedFlush next;
  spawn_flush(io_, *manager_, next);
  io_.restart();
  io_.poll();
  EXPECT_FALSE(next.result.has_value()) << "the next flush waits for the pending save";
  store_->gate->fire();
  run_until(io_, [&] { return next.result.has_value(); });
  ASSERT_TRUE(*next.result);
  EXPECT_EQ(store_->saves, 1) << "the pending save is finished, not started again";
  EXPECT_FALSE(manager_->is_dirty());
  EXPECT_EQ(stored()->push_name, "kept");
}

TEST_F(PersistenceManagerTest, PendingSaveThatFailsFailsTheNextFlushAndKeepsTheRecordDirty) {
  store_->gate = new_event();
  store_->save_started = new_event();
  store_->fail_with = "no space";
  modify(device::SetPushName{"kept"});
  SpawnedFlush abandoned;
  spawn_flush(io_, *manager_, abandoned);
  run_until(io_, [&] { return store_->save_started->is_fired(); });
  abandoned.stop.emit(asio::cancellation_type::terminal);
  run_until(io_, [&] { return abandoned.result.has_value(); });
  store_->gate->fire();

  const auto failed = flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), StoreError::validation("no space").message());
  EXPECT_TRUE(manager_->is_dirty());

  store_->fail_with.reset();
  ASSERT_TRUE(flush());
  EXPECT_EQ(stored()->push_name, "kept");
}

TEST_F(PersistenceManagerTest, ConcurrentChangesAreAllApplied) {
  constexpr int kTasks = 40;
  int finished = 0;
  for (int i = 0; i < kTasks; ++i) {
    auto task = manager_->modify_device(device::IncrementLoginCounter{});
    asio::co_spawn(io_, std::move(task), [&finished](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
      ++finished;
    });
  }
  SpawnedFlush racing;
  spawn_flush(io_, *manager_, racing);
  run_until(io_, [&] { return finished == kTasks && racing.result.has_value(); });
  ASSERT_TRUE(*racing.result);
  EXPECT_EQ(manager_->device_snapshot()->login_counter, static_cast<std::uint32_t>(kTasks));
  ASSERT_TRUE(flush());
  EXPECT_EQ(stored()->login_counter, static_cast<std::uint32_t>(kTasks));
}

TEST_F(PersistenceManagerTest, ChangeWakesItsListeners) {
  const auto listener = manager_->listen_for_change(io_.get_executor());
  EXPECT_FALSE(listener->is_fired());
  modify(device::SetLidMigrated{true});
  EXPECT_TRUE(listener->is_fired());
  const auto next = manager_->listen_for_change(io_.get_executor());
  EXPECT_NE(next, listener);
  EXPECT_FALSE(next->is_fired());
}

TEST_F(PersistenceManagerTest, ReopeningLoadsTheSavedRecord) {
  modify(device::SetPushName{"Carol"});
  ASSERT_TRUE(flush());
  auto reopened = run_task(io_, PersistenceManager::open(store_, clock_));
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(*(*reopened)->device_snapshot() == *manager_->device_snapshot());
  EXPECT_FALSE((*reopened)->is_dirty());
}

TEST_F(PersistenceManagerTest, SenderKeyRowsPassThroughToTheStore) {
  const std::vector<SenderKeyDeviceStatus> rows = {{"1@u.test", true}, {"2@u.test", false}};
  ASSERT_TRUE(run_task(io_, manager_->set_sender_key_status("g@g.test", rows)));
  auto read = run_task(io_, manager_->get_sender_key_devices("g@g.test"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 2U);
  EXPECT_EQ(*read, *run_task(io_, inner_->get_sender_key_devices("g@g.test")));
}

TEST_F(PersistenceManagerTest, CommitSavesBeforeTheChangeIsSeenAndLeavesTheRecordClean) {
  modify(device::SetPushName{"earlier"});
  const auto listener = manager_->listen_for_change(io_.get_executor());
  const auto pn = device::Jid::parse("15551230001:2@u.zaravuzu.net").value();
  std::vector<DeviceCommand> commands;
  commands.emplace_back(device::SetPn{pn});
  commands.emplace_back(device::SetServerHasPrekeys{false});
  ASSERT_TRUE(run_task(io_, manager_->commit_device(std::move(commands))));
  EXPECT_EQ(store_->saves, 1);
  EXPECT_FALSE(manager_->is_dirty()) << "the commit saved everything, the earlier change too";
  EXPECT_TRUE(listener->is_fired());
  EXPECT_EQ(manager_->device_snapshot()->pn, pn);
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->pn, pn);
  EXPECT_EQ(saved->push_name, "earlier");
}

TEST_F(PersistenceManagerTest, FailedCommitChangesNothingAndReturnsTheError) {
  modify(device::SetPushName{"earlier"});
  const auto before = manager_->device_snapshot();
  const auto listener = manager_->listen_for_change(io_.get_executor());
  store_->fail_with = "disk full";
  std::vector<DeviceCommand> commands;
  commands.emplace_back(device::SetPn{device::Jid::parse("15551230001:2@u.zaravuzu.net").value()});
  const auto failed = run_task(io_, manager_->commit_device(std::move(commands)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), StoreError::validation("disk full").message());
  EXPECT_EQ(manager_->device_snapshot(), before) << "no new snapshot";
  EXPECT_FALSE(manager_->device_snapshot()->pn.has_value());
  EXPECT_FALSE(listener->is_fired());
  EXPECT_TRUE(manager_->is_dirty()) << "the earlier change still waits for its save";

  // The next flush writes the earlier change only, never the refused one.
  store_->fail_with.reset();
  ASSERT_TRUE(flush());
  EXPECT_FALSE(stored()->pn.has_value());
  EXPECT_EQ(stored()->push_name, "earlier");
}

TEST_F(PersistenceManagerTest, ChangeMadeDuringACommitWaitsAndLandsAfterIt) {
  store_->gate = new_event();
  store_->save_started = new_event();
  std::vector<DeviceCommand> commands;
  commands.emplace_back(device::SetPushName{"committed"});
  std::optional<StoreResult<void>> committed;
  asio::co_spawn(io_, manager_->commit_device(std::move(commands)),
                 [&committed](std::exception_ptr error, StoreResult<void> result) {
                   if (error) std::rethrow_exception(error);
                   committed.emplace(std::move(result));
                 });
  run_until(io_, [&] { return store_->save_started->is_fired(); });
  bool changed = false;
  asio::co_spawn(io_, manager_->modify_device(device::SetPushName{"later"}), [&changed](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
    changed = true;
  });
  io_.restart();
  io_.poll();
  EXPECT_FALSE(changed) << "a change waits while the commit saves";
  EXPECT_EQ(manager_->device_snapshot()->push_name, "") << "readers never see the unsaved commit";
  store_->gate->fire();
  run_until(io_, [&] { return committed.has_value() && changed; });
  ASSERT_TRUE(*committed);
  EXPECT_EQ(manager_->device_snapshot()->push_name, "later");
  EXPECT_TRUE(manager_->is_dirty());
  ASSERT_TRUE(flush());
  EXPECT_EQ(stored()->push_name, "later");
}

/// The saver started on the fixture's store, with its end observed.
class BackgroundSaverTest : public PersistenceManagerTest {
 protected:
  static constexpr auto kPeriod = std::chrono::seconds(30);

  /// A saver still waiting when a test ends would be left suspended on the
  /// change event and the clock, which keep its frame alive: every test
  /// ends it the way the client does, through its shutdown signal.
  void TearDown() override {
    if (!started_) return;
    shutdown_->fire();
    run_until(io_, [&] { return ended_; });
  }

  void start() {
    started_ = true;
    auto task = run_background_saver(manager_, clock_, kPeriod, shutdown_);
    asio::co_spawn(io_, std::move(task), [this](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
      ended_ = true;
    });
    settle();
  }
  /// Runs every task until all of them wait.
  void settle() {
    io_.restart();
    io_.poll();
  }
  /// Lets the saver's period pass.
  void pass_period() {
    clock_->advance(kPeriod, [this] { settle(); });
    settle();
  }
  void wait_for_saves(int count) {
    run_until(io_, [&] { return store_->saves >= count; });
    settle();
  }

  std::shared_ptr<Event> shutdown_ = std::make_shared<Event>(io_.get_executor());
  bool started_ = false;
  bool ended_ = false;
};

TEST_F(BackgroundSaverTest, SavesSoonAfterAChange) {
  start();
  EXPECT_EQ(store_->saves, 0) << "a clean record is not saved";
  modify(device::SetPushName{"Dana"});
  wait_for_saves(1);
  ASSERT_TRUE(flush()) << "waits for the saver's save to end";
  EXPECT_EQ(store_->saves, 1) << "the saver saved, not the explicit flush";
  EXPECT_EQ(stored()->push_name, "Dana");
  EXPECT_FALSE(ended_);
}

TEST_F(BackgroundSaverTest, AChangeMadeWhileTheSaverWritesIsSavedWithoutWaitingForThePeriod) {
  start();
  store_->gate = new_event();
  store_->save_started = new_event();
  modify(device::SetPushName{"first"});
  run_until(io_, [&] { return store_->save_started->is_fired(); });
  modify(device::SetPushName{"second"});  // lands while "first" is being written
  store_->gate->fire();
  wait_for_saves(2);  // the clock never moves: no period passes
  ASSERT_TRUE(flush()) << "waits for the saver's save to end";
  EXPECT_EQ(store_->saves, 2);
  EXPECT_EQ(stored()->push_name, "second");
}

TEST_F(BackgroundSaverTest, RetriesAFailedSaveAfterItsPeriod) {
  start();
  store_->fail_with = "busy";
  modify(device::SetPushName{"Eve"});
  wait_for_saves(1);
  store_->fail_with.reset();
  pass_period();
  wait_for_saves(2);
  ASSERT_TRUE(flush()) << "waits for the saver's save to end";
  EXPECT_EQ(store_->saves, 2);
  EXPECT_EQ(stored()->push_name, "Eve");
  EXPECT_FALSE(manager_->is_saver_halted());
}

TEST_F(BackgroundSaverTest, HaltsAfterTenFailuresInARow) {
  start();
  store_->fail_with = "broken";
  modify(device::SetPushName{"Finn"});
  wait_for_saves(1);
  for (int save = 2; save <= static_cast<int>(kSaverFailureLimit); ++save) {
    EXPECT_FALSE(manager_->is_saver_halted()) << "after failure " << save - 1;
    pass_period();
    wait_for_saves(save);
  }
  run_until(io_, [&] { return ended_; });
  EXPECT_TRUE(manager_->is_saver_halted());
  pass_period();
  EXPECT_EQ(store_->saves, static_cast<int>(kSaverFailureLimit)) << "a halted saver saves no more";
  store_->fail_with.reset();
  ASSERT_TRUE(flush()) << "explicit flushes still work";
}

TEST_F(BackgroundSaverTest, NineFailuresThenASuccessStartTheCountAgain) {
  start();
  store_->fail_with = "busy";
  modify(device::SetPushName{"Hal"});
  wait_for_saves(1);
  for (int save = 2; save < static_cast<int>(kSaverFailureLimit); ++save) {
    pass_period();
    wait_for_saves(save);
  }
  store_->fail_with.reset();
  pass_period();
  wait_for_saves(static_cast<int>(kSaverFailureLimit));  // the tenth save succeeds
  EXPECT_FALSE(manager_->is_saver_halted());

  // Counting starts again: nine more failures do not halt it.
  store_->fail_with = "busy";
  const int before = store_->saves;
  for (int failure = 1; failure < static_cast<int>(kSaverFailureLimit); ++failure) {
    modify(device::SetPushName{"Hal " + std::to_string(failure)});
    wait_for_saves(before + failure);
  }
  EXPECT_FALSE(manager_->is_saver_halted());
  EXPECT_FALSE(ended_);
}

TEST_F(BackgroundSaverTest, AShutdownAlreadySignalledEndsTheSaverAfterAFinalFlush) {
  modify(device::SetPushName{"Ida"});
  shutdown_->fire();
  DebugLog log;
  start();
  run_until(io_, [&] { return ended_; });
  EXPECT_EQ(store_->saves, 1) << "the initial flush wrote the change; the final one had nothing to write";
  EXPECT_EQ(stored()->push_name, "Ida");
  EXPECT_THAT(log.lines(), Contains("debug Background saver received shutdown; final flush complete."));
}

TEST_F(BackgroundSaverTest, ShutdownFlushesOnceMoreAndEnds) {
  start();
  store_->fail_with = "busy";
  modify(device::SetPushName{"Gus"});
  wait_for_saves(1);
  store_->fail_with.reset();
  shutdown_->fire();
  run_until(io_, [&] { return ended_; });
  EXPECT_EQ(store_->saves, 2);
  EXPECT_EQ(stored()->push_name, "Gus");
}

TEST_F(BackgroundSaverTest, EndsOnceTheManagerIsGone) {
  start();
  DebugLog log;
  const std::weak_ptr<PersistenceManager> watched = manager_;
  manager_.reset();
  EXPECT_TRUE(watched.expired()) << "a waiting saver holds no strong reference";
  pass_period();
  run_until(io_, [&] { return ended_; });
  EXPECT_EQ(store_->saves, 0) << "nothing is flushed for a manager that is gone";
  EXPECT_THAT(log.lines(), Contains("debug PersistenceManager dropped, exiting background saver."));
}

}  // namespace
}  // namespace ferrule::store::persistence_manager::testing
