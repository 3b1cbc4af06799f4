// The device-record save step of a flush: the backend's answer passed
// through unchanged, one upsert however often the step is resumed, and the
// handles let go of when it completes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/src/store/persistence_manager/tests/forwarding_store.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::store::persistence_manager::testing {
namespace {

namespace save_step_sqlite = ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::runtime::Event;
using testkit::support::run_task;
using testkit::support::TempDir;

class SaveStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = save_step_sqlite::open_store(io_, save_step_sqlite::file_config(dir_ / "save_step.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<ForwardingStore>(inner_);
    Device record;
    record.push_name = "saved name";
    device_ = std::make_shared<const Device>(std::move(record));
  }

  asio::io_context io_;
  TempDir dir_;
  std::shared_ptr<StoreBackend> inner_;
  std::shared_ptr<ForwardingStore> store_;
  std::shared_ptr<const Device> device_;
};

TEST_F(SaveStepTest, AFailingSaveCompletesWithThatErrorAndLetsGoOfBothHandles) {
  store_->fail_with = "disk refused the row";
  const auto result = run_task(io_, PersistenceManager::save_step(store_, device_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), StoreError::validation("disk refused the row").message());
  EXPECT_EQ(store_->saves, 1);
  EXPECT_EQ(device_.use_count(), 1) << "the step keeps no handle of the record";
  EXPECT_EQ(store_.use_count(), 1) << "the step keeps no handle of the backend";
}

TEST_F(SaveStepTest, APendingSaveKeepsTheStepPendingAndIsCalledOnce) {
  store_->gate = std::make_shared<Event>(io_.get_executor());
  store_->save_started = std::make_shared<Event>(io_.get_executor());
  std::optional<StoreResult<void>> outcome;
  asio::co_spawn(io_, PersistenceManager::save_step(store_, device_),
                 [&outcome](std::exception_ptr error, StoreResult<void> result) {
                   if (error) std::rethrow_exception(error);
                   outcome.emplace(std::move(result));
                 });
  io_.restart();
  io_.poll();
  ASSERT_TRUE(store_->save_started->is_fired());
  EXPECT_FALSE(outcome.has_value()) << "the step waits for the backend";
  io_.restart();
  io_.poll();
  EXPECT_FALSE(outcome.has_value());

  store_->gate->fire();
  // The real store writes on its own pool: wait for it, with a generous
  // safety limit instead of a hang.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!outcome.has_value() && std::chrono::steady_clock::now() < give_up) {
    io_.restart();
    io_.run_one_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(*outcome) << outcome->error().message();
  EXPECT_EQ(store_->saves, 1) << "resuming the step never saves again";
  ASSERT_TRUE(store_->last_saved.has_value());
  EXPECT_EQ(store_->last_saved->push_name, "saved name");
  EXPECT_EQ(device_.use_count(), 1);
}

}  // namespace
}  // namespace ferrule::store::persistence_manager::testing
