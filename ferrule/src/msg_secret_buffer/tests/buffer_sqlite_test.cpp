// The buffer over the real protocol store: what close() and the commit
// write are still there after the store is closed and opened again.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::msg_secret_buffer {
namespace {

namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
using testkit::support::run_task;

SecretEntry sqlite_entry(const std::string& id, std::uint8_t fill, std::int64_t expires_at, std::int64_t message_ts) {
  SecretEntry entry;
  entry.chat = std::make_shared<const std::string>("1203630001@g.zaravuzu.net");
  entry.sender = std::make_shared<const std::string>("15550000002@u.zaravuzu.net");
  entry.msg_id = id;
  entry.secret.fill(fill);
  entry.expires_at = expires_at;
  entry.message_ts = message_ts;
  return entry;
}

TEST(MsgSecretBufferOverSqlite, ClosedAndCommittedSecretsSurviveReopening) {
  testkit::support::TempDir dir;
  const auto file = dir.path() / "session.db";
  asio::io_context io;
  ferrule::ferrobase::support::ManualClock clock;
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, io.get_executor());
  {
    auto store = sqlite_testing::open_store(io, sqlite_testing::file_config(file));
    ASSERT_TRUE(store);
    auto buffer = MsgSecretBuffer::create(store, runtime);
    run_task(io, buffer->push_many({sqlite_entry("A", 1, 100, 10), sqlite_entry("A", 2, 0, 5), sqlite_entry("B", 3, 50, 7)}));
    const auto committed = run_task(io, buffer->persist_now({sqlite_entry("C", 4, 0, 0)}));
    ASSERT_TRUE(committed.has_value()) << committed.error();
    run_task(io, buffer->push(sqlite_entry("D", 5, 70, 1)));
    EXPECT_TRUE(run_task(io, buffer->close()));
    EXPECT_EQ(buffer->size(), 0U);
  }
  auto reopened = sqlite_testing::open_store(io, sqlite_testing::file_config(file));
  ASSERT_TRUE(reopened);
  const struct {
    const char* id;
    std::uint8_t fill;
    std::int64_t message_ts;
  } expected[] = {{"A", 2, 10}, {"B", 3, 7}, {"C", 4, 0}, {"D", 5, 1}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const auto read =
        run_task(io, reopened->get_msg_secrets("1203630001@g.zaravuzu.net", "15550000002@u.zaravuzu.net", e.id));
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->secret, ferrule::ferrobase::store_backend::Bytes(32, e.fill));
    EXPECT_EQ((*read)->message_ts, e.message_ts);
  }
}

}  // namespace
}  // namespace ferrule::msg_secret_buffer
