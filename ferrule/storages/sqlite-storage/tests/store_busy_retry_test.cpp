// Writes that must survive a busy moment: while another connection holds
// the write lock, each of them waits and tries again instead of failing
// with "database is locked". The pending-inbound buffer is what a received
// message waits on before its acknowledgement; losing a write there loses
// the message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>

#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreTask;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;

constexpr const char* kBusyGroup = "g1@g.zaravuzu.net";
constexpr const char* kBusyChat = "chat@g.zaravuzu.net";
constexpr const char* kBusySender = "peer@u.zaravuzu.net";

struct BusyCase {
  const char* op;
  /// Rows the operation works on, written before the lock is taken.
  std::function<StoreTask<void>(SqliteStore&)> seed;
  std::function<StoreTask<void>(SqliteStore&)> run;
  /// A query answering 1 when the operation's effect is in the file.
  const char* effect;
};

void PrintTo(const BusyCase& value, std::ostream* out) { *out << value.op; }

[[nodiscard]] StoreTask<void> nothing(SqliteStore&) { co_return ferrule::ferrobase::store_backend::StoreResult<void>{}; }

[[nodiscard]] StoreTask<void> seed_sender_key_devices(SqliteStore& store) {
  std::vector<SenderKeyDeviceStatus> devices = {{"a:1@u.zaravuzu.net", true}, {"b:2@u.zaravuzu.net", false}};
  auto setting = store.set_sender_key_status(kBusyGroup, std::move(devices));
  co_return co_await std::move(setting);
}

[[nodiscard]] StoreTask<void> seed_pending(SqliteStore& store) {
  auto storing = store.store_pending_inbound(kBusyChat, kBusySender, "m1", Bytes{7});
  co_return co_await std::move(storing);
}

const BusyCase kCases[] = {
    {"set_sender_key_status", nothing,
     [](SqliteStore& store) {
       return store.set_sender_key_status(kBusyGroup, {{"a:1@u.zaravuzu.net", true}, {"b:2@u.zaravuzu.net", false}});
     },
     "SELECT count(*) = 2 FROM sender_key_devices WHERE group_jid = 'g1@g.zaravuzu.net'"},
    {"clear_sender_key_devices", seed_sender_key_devices,
     [](SqliteStore& store) { return store.clear_sender_key_devices(kBusyGroup); },
     "SELECT count(*) = 0 FROM sender_key_devices"},
    {"delete_sender_key_device_rows", seed_sender_key_devices,
     [](SqliteStore& store) { return store.delete_sender_key_device_rows({"a:1@u.zaravuzu.net"}); },
     "SELECT group_concat(device_jid) = 'b:2@u.zaravuzu.net' FROM sender_key_devices"},
    {"clear_all_sender_key_devices", seed_sender_key_devices,
     [](SqliteStore& store) { return store.clear_all_sender_key_devices(); },
     "SELECT count(*) = 0 FROM sender_key_devices"},
    {"store_received_tc_token", nothing,
     [](SqliteStore& store) { return store.store_received_tc_token("peer@u.zaravuzu.net", Bytes{1, 2}, 1000); },
     "SELECT token = X'0102' AND token_timestamp = 1000 FROM tc_tokens WHERE jid = 'peer@u.zaravuzu.net'"},
    {"store_sent_message", nothing,
     [](SqliteStore& store) { return store.store_sent_message(kBusyChat, "m1", Bytes{9, 9}); },
     "SELECT payload = X'0909' FROM sent_messages WHERE chat_jid = 'chat@g.zaravuzu.net' AND message_id = 'm1'"},
    {"store_pending_inbound", nothing,
     [](SqliteStore& store) { return store.store_pending_inbound(kBusyChat, kBusySender, "m1", Bytes{5}); },
     "SELECT message = X'05' FROM pending_inbound_messages WHERE id = 'm1'"},
    {"delete_pending_inbound", seed_pending,
     [](SqliteStore& store) { return store.delete_pending_inbound(kBusyChat, kBusySender, "m1"); },
     "SELECT count(*) = 0 FROM pending_inbound_messages"},
};

class BusyWriteTest : public ::testing::TestWithParam<BusyCase> {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "session.db"; }

  /// A store that fails at once on a locked file (no busy wait inside
  /// SQLite), whose retry waits are recorded and call `on_wait_`.
  std::shared_ptr<SqliteStore> open() {
    auto config = file_config(file());
    config.busy_timeout = std::chrono::microseconds(0);
    sqlite_store::StoreRuntime runtime;
    runtime.retry_wait = recording_retry_wait(waits_, on_wait_);
    return open_store(io_, config, std::move(runtime));
  }

  TempDir folder_;
  asio::io_context io_;
  std::vector<std::uint64_t> waits_;
  std::function<void()> on_wait_;
};

TEST_P(BusyWriteTest, WaitsOutAnotherWritersLockAndThenWrites) {
  const BusyCase& c = GetParam();
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task(io_, c.seed(*store)));
  StoreLogCapture log;
  LockHolder holder(file());
  holder.lock();
  // The other writer commits nothing and lets go during the first wait.
  on_wait_ = [&] { holder.unlock(); };

  const auto written = run_task(io_, c.run(*store));

  ASSERT_TRUE(written) << c.op << ": " << source_text(written.error());
  EXPECT_FALSE(holder.locked());
  EXPECT_THAT(waits_, ElementsAre(10)) << c.op;
  for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("warning")) << line;
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, c.effect), 1) << c.op;
}

TEST_P(BusyWriteTest, ALockThatStaysReportsTheLastLockedErrorUnderTheOperationsName) {
  const BusyCase& c = GetParam();
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task(io_, c.seed(*store)));
  StoreLogCapture log;
  LockHolder holder(file());
  holder.lock();

  const auto written = run_task(io_, c.run(*store));

  ASSERT_FALSE(written) << c.op;
  EXPECT_EQ(written.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Database);
  EXPECT_EQ(source_text(written.error()), "database is locked");
  EXPECT_THAT(waits_, ElementsAre(10, 20, 40, 80, 160)) << c.op;
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.starts_with("warning")) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 4u) << c.op;
  EXPECT_THAT(warnings[0], ::testing::HasSubstr(std::string(c.op) + " busy/locked, retry 2/6 in 20ms"));
}

INSTANTIATE_TEST_SUITE_P(NamedWrites, BusyWriteTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BusyCase>& write) { return std::string(write.param.op); });

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
