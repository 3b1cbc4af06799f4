// The store's key: a key that does not open the file is reported at once,
// and no statement hook ever sees the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>

#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using sqlite_store::SqliteStore;
using ::testing::HasSubstr;

/// Every diagnostic a hook is shown, from any thread.
struct SeenStatements {
  [[nodiscard]] std::shared_ptr<const shared::Instrumentation> hook() {
    return std::make_shared<const shared::Instrumentation>([this](const shared::StatementEvent& event) {
      std::lock_guard lock(mutex);
      texts.emplace_back(event.diagnostic);
    });
  }
  [[nodiscard]] std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return texts;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

std::string hex_of(const sqlite_store::StoreKey& key, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  for (const std::byte b : key.bytes) {
    const auto v = std::to_integer<unsigned>(b);
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 0xf]);
  }
  return out;
}

class StoreKeyTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "session.db"; }

  TempDir folder_;
  asio::io_context io_;
};

TEST_F(StoreKeyTest, AWrongKeyFailsTheOpeningAtOnceWithSqlitesTextAndOneLogLine) {
  {
    auto store = open_store(io_, file_config(file()));
    ASSERT_TRUE(store);
    ASSERT_TRUE(run_task(io_, store->session_write("a@u.zaravuzu.net.0", Bytes{1})));
  }
  auto config = file_config(file());
  config.key = test_key(/*fill=*/99);
  // A checkout that retried would try about every 100 ms until this wait
  // ends, one attempt and one log line each.
  config.connection_timeout = std::chrono::milliseconds(300);
  std::atomic<int> attempts = 0;
  config.instrumentation = std::make_shared<const shared::Instrumentation>([&](const shared::StatementEvent& event) {
    // The first statement of every connection's set-up.
    if (event.kind == shared::StatementEvent::Kind::StartQuery && event.diagnostic.starts_with("PRAGMA busy_timeout")) {
      ++attempts;
    }
  });
  StoreLogCapture log;

  const auto opened = run_task(io_, SqliteStore::open(config));

  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(opened.error()), "file is not a database");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(error_lines(log), 1u);
  // The right key still opens it.
  auto store = open_store(io_, file_config(file()));
  ASSERT_TRUE(store);
  EXPECT_TRUE(*run_task(io_, store->has_session("a@u.zaravuzu.net.0")));
}

TEST_F(StoreKeyTest, NoStatementHookSeesTheKeyWhileAPlainFileIsEncrypted) {
  {
    auto plain = sqlite::Connection::open(file());
    ASSERT_TRUE(plain);
    shared::StoreConnection conn(std::move(*plain));
    ASSERT_TRUE(sqlite_store::apply_pending_migrations(conn));
    exec(conn, "INSERT INTO sessions (address, record, device_id) VALUES ('peer@u.0', X'0102', 1)");
  }
  SeenStatements seen;
  auto config = file_config(file());
  config.instrumentation = seen.hook();
  const auto key = *config.key;

  auto store = open_store(io_, config);
  ASSERT_TRUE(store);

  const std::string lower = hex_of(key, /*upper=*/false);
  const std::string upper = hex_of(key, /*upper=*/true);
  const std::string raw(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
  bool attach_seen = false;
  const auto statements = seen.all();
  ASSERT_FALSE(statements.empty());
  for (const auto& text : statements) {
    EXPECT_EQ(text.find(lower), std::string::npos) << text;
    EXPECT_EQ(text.find(upper), std::string::npos) << text;
    EXPECT_EQ(text.find(raw), std::string::npos) << text;
    if (!text.starts_with("ATTACH")) continue;
    attach_seen = true;
    // The path and the raw key form x'<64 hex digits>' are bound values.
    EXPECT_THAT(text, HasSubstr("<blob of 67 bytes>"));
  }
  EXPECT_TRUE(attach_seen) << "the plain file was not encrypted through ATTACH";
  // The blob was taken as the raw key, not as a passphrase to derive one from.
  auto raw_keyed = open_keyed(file(), key);
  EXPECT_EQ(query_int(raw_keyed, "SELECT count(*) FROM sessions"), 1);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
