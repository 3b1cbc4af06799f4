// Which transaction each write runs in, and that every write waits for the
// write permit. The transaction is read off the statement hook: a deferred
// BEGIN, a BEGIN IMMEDIATE (a read-then-write that no other writer may
// interleave) or none (a single statement commits by itself).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <mutex>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The operation's own result dropped; its failure kept.
template <class T>
[[nodiscard]] StoreTask<void> rules_as_void(StoreTask<T> task) {
  ORVO_CO_TRY_VOID(co_await std::move(task));
  co_return StoreResult<void>{};
}

enum class Tx { None, Deferred, Immediate };

struct WriteCase {
  const char* op;
  Tx transaction;
  std::function<StoreTask<void>(SqliteStore&)> run;
};

void PrintTo(const WriteCase& value, std::ostream* out) { *out << value.op; }

HashState hash_state(std::uint64_t version) {
  HashState state;
  state.version = version;
  return state;
}

Bytes rules_mac(std::uint8_t fill) { return Bytes(32, fill); }

// Every write of the store, with a non-empty input (empty batches finish
// before they take a permit or a connection).
const WriteCase kWrites[] = {
    {"identity_write", Tx::None, [](SqliteStore& s) { return s.identity_write("a@u.0", {}); }},
    {"put_identities_batch", Tx::Deferred, [](SqliteStore& s) { return s.put_identities_batch({{"a@u.0", {}}}); }},
    {"delete_identity", Tx::None, [](SqliteStore& s) { return s.delete_identity("a@u.0"); }},
    {"delete_identities_batch", Tx::Deferred, [](SqliteStore& s) { return s.delete_identities_batch({"a@u.0"}); }},
    {"session_write", Tx::None, [](SqliteStore& s) { return s.session_write("a@u.0", Bytes{1}); }},
    {"put_sessions_batch", Tx::Deferred, [](SqliteStore& s) { return s.put_sessions_batch({{"a@u.0", Bytes{1}}}); }},
    {"delete_session", Tx::None, [](SqliteStore& s) { return s.delete_session("a@u.0"); }},
    {"delete_sessions_batch", Tx::Deferred, [](SqliteStore& s) { return s.delete_sessions_batch({"a@u.0"}); }},
    {"store_prekey", Tx::None, [](SqliteStore& s) { return s.store_prekey(1, Bytes{1}, false); }},
    {"store_prekeys_batch", Tx::Deferred, [](SqliteStore& s) { return s.store_prekeys_batch({{2, Bytes{1}}}, false); }},
    {"mark_prekeys_uploaded", Tx::Deferred, [](SqliteStore& s) { return s.mark_prekeys_uploaded({1}); }},
    {"remove_prekey", Tx::None, [](SqliteStore& s) { return s.remove_prekey(1); }},
    {"remove_prekeys_batch", Tx::Deferred, [](SqliteStore& s) { return s.remove_prekeys_batch({2}); }},
    {"store_signed_prekey", Tx::None, [](SqliteStore& s) { return s.store_signed_prekey(1, Bytes{1}); }},
    {"remove_signed_prekey", Tx::None, [](SqliteStore& s) { return s.remove_signed_prekey(1); }},
    {"put_sender_key", Tx::None, [](SqliteStore& s) { return s.put_sender_key("g:a", Bytes{1}); }},
    {"put_sender_keys_batch", Tx::Deferred, [](SqliteStore& s) { return s.put_sender_keys_batch({{"g:a", Bytes{1}}}); }},
    {"delete_sender_key", Tx::None, [](SqliteStore& s) { return s.delete_sender_key("g:a"); }},
    {"delete_sender_keys_batch", Tx::Deferred, [](SqliteStore& s) { return s.delete_sender_keys_batch({"g:a"}); }},
    {"set_app_state_sync_key", Tx::None,
     [](SqliteStore& s) { return s.set_app_state_sync_key(Bytes{1}, {.key_data = rules_mac(1), .fingerprint = {}, .timestamp = 1}); }},
    {"delete_app_state_version", Tx::None, [](SqliteStore& s) { return s.delete_app_state_version("regular"); }},
    {"set_app_state_version", Tx::None, [](SqliteStore& s) { return s.set_app_state_version("regular", hash_state(1)); }},
    {"put_app_state_mutation_macs", Tx::Deferred,
     [](SqliteStore& s) { return s.put_app_state_mutation_macs("regular", 1, {{rules_mac(1), Bytes{1}}}); }},
    {"delete_app_state_mutation_macs", Tx::Deferred,
     [](SqliteStore& s) { return s.delete_app_state_mutation_macs("regular", {rules_mac(1)}); }},
    {"commit_app_state_patch", Tx::Deferred,
     [](SqliteStore& s) { return s.commit_app_state_patch("regular", hash_state(2), {rules_mac(1)}, {{rules_mac(2), Bytes{2}}}); }},
    {"clear_mutation_macs", Tx::None, [](SqliteStore& s) { return s.clear_mutation_macs("regular"); }},
    {"set_sender_key_status", Tx::Deferred, [](SqliteStore& s) { return s.set_sender_key_status("g", {{"d:1@u", true}}); }},
    {"clear_sender_key_devices", Tx::None, [](SqliteStore& s) { return s.clear_sender_key_devices("g"); }},
    {"delete_sender_key_device_rows", Tx::Deferred, [](SqliteStore& s) { return s.delete_sender_key_device_rows({"d:1@u"}); }},
    {"clear_all_sender_key_devices", Tx::None, [](SqliteStore& s) { return s.clear_all_sender_key_devices(); }},
    {"put_lid_mapping", Tx::Deferred, [](SqliteStore& s) { return s.put_lid_mapping({.lid = "1", .phone_number = "2"}); }},
    {"put_lid_mappings", Tx::Deferred,
     [](SqliteStore& s) { return s.put_lid_mappings({{.lid = "3", .phone_number = "4"}}); }},
    {"save_base_key", Tx::None, [](SqliteStore& s) { return s.save_base_key("a@u.0", "m", Bytes{1}); }},
    {"delete_base_key", Tx::None, [](SqliteStore& s) { return s.delete_base_key("a@u.0", "m"); }},
    {"delete_expired_base_keys", Tx::None, [](SqliteStore& s) { return rules_as_void(s.delete_expired_base_keys(1)); }},
    {"put_device_list", Tx::None, [](SqliteStore& s) { return s.put_device_list({.user = "u"}); }},
    {"update_device_lists", Tx::Deferred, [](SqliteStore& s) { return s.update_device_lists({{.user = "v"}}); }},
    {"delete_device_list", Tx::None, [](SqliteStore& s) { return s.delete_device_list("u"); }},
    {"put_group_metadata", Tx::None, [](SqliteStore& s) { return s.put_group_metadata("g", Bytes{1}); }},
    {"delete_group_metadata", Tx::None, [](SqliteStore& s) { return s.delete_group_metadata("g"); }},
    {"put_tc_token", Tx::None, [](SqliteStore& s) { return s.put_tc_token("j", {.token = Bytes{1}}); }},
    {"delete_tc_token", Tx::None, [](SqliteStore& s) { return s.delete_tc_token("j"); }},
    {"delete_expired_tc_tokens", Tx::None, [](SqliteStore& s) { return rules_as_void(s.delete_expired_tc_tokens(1, 1)); }},
    {"update_tc_token_sender_timestamp", Tx::None, [](SqliteStore& s) { return s.update_tc_token_sender_timestamp("j", 5); }},
    {"store_received_tc_token", Tx::Immediate, [](SqliteStore& s) { return s.store_received_tc_token("k", Bytes{1}, 5); }},
    {"store_sent_message", Tx::None, [](SqliteStore& s) { return s.store_sent_message("c", "m", Bytes{1}); }},
    {"get_sent_message", Tx::None, [](SqliteStore& s) { return rules_as_void(s.get_sent_message("c", "m")); }},
    {"take_sent_message", Tx::Immediate, [](SqliteStore& s) { return rules_as_void(s.take_sent_message("c", "m")); }},
    {"delete_expired_sent_messages", Tx::None, [](SqliteStore& s) { return rules_as_void(s.delete_expired_sent_messages(1)); }},
    {"store_pending_inbound", Tx::None, [](SqliteStore& s) { return s.store_pending_inbound("c", "s", "i", Bytes{1}); }},
    {"get_pending_inbound", Tx::None, [](SqliteStore& s) { return rules_as_void(s.get_pending_inbound("c", "s", "i")); }},
    {"delete_pending_inbound", Tx::None, [](SqliteStore& s) { return s.delete_pending_inbound("c", "s", "i"); }},
    {"delete_expired_pending_inbound", Tx::None,
     [](SqliteStore& s) { return rules_as_void(s.delete_expired_pending_inbound(1)); }},
    {"store_pending_inbound_batch", Tx::Deferred,
     [](SqliteStore& s) { return s.store_pending_inbound_batch({{"c", "s", "j", Bytes{1}}}); }},
    {"delete_pending_inbound_batch", Tx::Deferred,
     [](SqliteStore& s) { return s.delete_pending_inbound_batch({{"c", "s", "j"}}); }},
    {"put_msg_secret", Tx::Immediate, [](SqliteStore& s) { return s.put_msg_secret("c", "s", "m", {}); }},
    {"put_msg_secrets", Tx::Immediate, [](SqliteStore& s) { return s.put_msg_secrets({{.chat = "c", .sender = "s", .msg_id = "n"}}); }},
    {"delete_expired_msg_secrets", Tx::None, [](SqliteStore& s) { return rules_as_void(s.delete_expired_msg_secrets(1)); }},
};

std::string case_name(const ::testing::TestParamInfo<WriteCase>& write) { return write.param.op; }

/// The transaction commands the store's connections run, in order.
class TransactionLog {
 public:
  [[nodiscard]] std::shared_ptr<const shared::Instrumentation> hook() {
    return std::make_shared<const shared::Instrumentation>([this](const shared::StatementEvent& event) {
      if (event.kind != shared::StatementEvent::Kind::BeginTransaction &&
          event.kind != shared::StatementEvent::Kind::CommitTransaction) {
        return;
      }
      // The command without its (empty) bind list.
      const auto text = event.diagnostic.substr(0, event.diagnostic.find(" -- "));
      std::lock_guard lock(mutex_);
      commands_.emplace_back(text);
    });
  }
  [[nodiscard]] std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

class WriteRulesTest : public ::testing::TestWithParam<WriteCase> {
 protected:
  TempDir folder_;
  asio::io_context io_;
};

TEST_P(WriteRulesTest, RunsInItsOwnKindOfTransaction) {
  const WriteCase& c = GetParam();
  TransactionLog log;
  auto config = file_config(folder_.path() / "session.db");
  config.instrumentation = log.hook();
  auto store = open_store(io_, config);
  ASSERT_TRUE(store);
  {
    // LID mappings belong to the account's device row (foreign key).
    auto raw = open_keyed(folder_.path() / "session.db");
    ASSERT_TRUE(sqlite_store::insert_device_row(raw, sqlite_store::DeviceRow{}));
  }
  (void)log.take();  // the migrations' transactions

  const auto done = run_task(io_, c.run(*store));

  ASSERT_TRUE(done) << c.op << ": " << source_text(done.error());
  switch (c.transaction) {
    case Tx::None: EXPECT_THAT(log.take(), IsEmpty()) << c.op; break;
    case Tx::Deferred: EXPECT_THAT(log.take(), ElementsAre("BEGIN", "COMMIT")) << c.op; break;
    case Tx::Immediate: EXPECT_THAT(log.take(), ElementsAre("BEGIN IMMEDIATE", "COMMIT")) << c.op; break;
  }
}

TEST_P(WriteRulesTest, WaitsForTheWritePermit) {
  const WriteCase& c = GetParam();
  // One connection and no read pool: reads take no permit, every write and
  // named read takes the single one. A closed permit fails whoever asks.
  auto config = file_config(folder_.path() / "session.db");
  config.read_pool_size = 0;
  auto store = open_store(io_, config);
  ASSERT_TRUE(store);
  store->close();

  const auto done = run_task(io_, c.run(*store));

  ASSERT_FALSE(done) << c.op << " ran without the write permit";
  EXPECT_EQ(source_text(done.error()), "semaphore closed") << c.op;
  // The read path of this store needs no permit and still works.
  EXPECT_TRUE(run_task(io_, store->get_session("a@u.0"))) << c.op;
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, WriteRulesTest, ::testing::ValuesIn(kWrites), case_name);

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
