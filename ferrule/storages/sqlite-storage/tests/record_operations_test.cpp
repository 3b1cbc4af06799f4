// The record operations of the store (sender-key devices, device lists, LID
// mappings, base keys, group metadata, trusted-contact tokens, message
// secrets) on a keyed file: which runner each one uses, what an empty list
// costs, how batches fail and retry, the edge cases of each row kind, and
// times beyond 32 bits stored whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::CommitBarrier;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::Key32;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;
using ferrule::ferrobase::store_backend::MessageSecret;
using ferrule::ferrobase::store_backend::MessageSecretEntry;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::store_backend::TcTokenEntry;
using ferrule::ferrobase::support::ManualClock;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
/// 2100-01-01T00:00:00Z.
constexpr std::int64_t kYear2100 = 4'102'444'800;
/// The wall time the store's clock starts at (2026-01-01T00:00:00Z).
constexpr std::int64_t kStart = 1'767'225'600;

constexpr const char* kGroup = "g1@g.zaravuzu.net";

Key32 key32(std::uint8_t fill) {
  Key32 key{};
  key.fill(fill);
  return key;
}

/// Unwraps a store result the test expects to hold a value.
template <class T>
T ok(StoreResult<T> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().to_string() + ": " + source_text(result.error()));
  if constexpr (!std::is_void_v<T>) {
    if (!result) return T{};
    return std::move(*result);
  }
}

/// A message secret entry (the record lists message_ts before expires_at).
MessageSecretEntry secret_entry(std::string msg_id, std::uint8_t fill, std::int64_t expires_at, std::int64_t message_ts) {
  return {.chat = "c", .sender = "s", .msg_id = std::move(msg_id), .secret = key32(fill), .message_ts = message_ts,
          .expires_at = expires_at};
}

/// An operation's result with its value dropped.
template <class T>
StoreTask<void> record_dropped(StoreTask<T> task) {
  ORVO_CO_TRY(value, co_await std::move(task));
  (void)value;
  co_return StoreResult<void>{};
}

/// What the store's connections ran, as the instrumentation hook saw it
/// (blocking threads report into it).
class RecordStatementLog {
 public:
  void add(const shared::StatementEvent& event) {
    // The statement's text, without the kinds of its bound values.
    std::string_view text = event.diagnostic;
    text = text.substr(0, text.find(" -- binds:"));
    const std::lock_guard lock(mutex_);
    events_.push_back({event.kind, std::string(text)});
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }
  /// The texts of the transaction openings ("BEGIN", "BEGIN IMMEDIATE").
  [[nodiscard]] std::vector<std::string> begins() const { return texts_of(shared::StatementEvent::Kind::BeginTransaction, ""); }
  /// The statements whose text starts with `prefix`.
  [[nodiscard]] std::vector<std::string> statements(std::string_view prefix) const {
    return texts_of(shared::StatementEvent::Kind::StartQuery, prefix);
  }
  /// Every event's text, in order.
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  struct Event {
    shared::StatementEvent::Kind kind;
    std::string text;
  };
  [[nodiscard]] std::vector<std::string> texts_of(shared::StatementEvent::Kind kind, std::string_view prefix) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& event : events_) {
      if (event.kind == kind && event.text.starts_with(prefix)) out.push_back(event.text);
    }
    return out;
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

/// A commit barrier that counts its waits and always passes.
class RecordOperationsTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / file_name_; }

  /// A store of account `device_id` on the shared file: SQLite fails at
  /// once on a locked file, retry waits are recorded (and call on_wait_),
  /// the clock is clock_, statements go to log_ and commits pass barrier_.
  std::shared_ptr<SqliteStore> open(std::int32_t device_id = 1) {
    auto config = file_config(file(), device_id);
    config.busy_timeout = std::chrono::microseconds(0);
    config.commit_barrier = barrier_;
    config.instrumentation = std::make_shared<const shared::Instrumentation>(
        [log = log_](const shared::StatementEvent& event) { log->add(event); });
    sqlite_store::StoreRuntime runtime;
    runtime.clock = clock_;
    runtime.retry_wait = recording_retry_wait(waits_, on_wait_);
    auto store = open_store(io_, config, std::move(runtime));
    barrier_->waits = 0;
    log_->clear();
    return store;
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(io_, std::move(task));
  }
  /// Device rows 1 and 2 (the LID mappings refer to them).
  void add_device_rows() {
    auto raw = open_keyed(file());
    exec(raw,
         "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
         "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES "
         "(1, '', '', 1, X'', X'', X'', 1, X'', X''), (2, '', '', 1, X'', X'', X'', 1, X'', X'')");
  }
  /// Sets the store's clock to `seconds` past the epoch.
  void set_clock(std::int64_t seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_->system_now().time_since_epoch()).count();
    clock_->advance(std::chrono::seconds(seconds - now));
  }

  TempDir folder_;
  std::string file_name_ = "session.db";
  asio::io_context io_;
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(ManualClock::SystemTimePoint(std::chrono::seconds(kStart)));
  std::shared_ptr<RecordStatementLog> log_ = std::make_shared<RecordStatementLog>();
  std::shared_ptr<CountingBarrier> barrier_ = std::make_shared<CountingBarrier>();
  std::vector<std::uint64_t> waits_;
  std::function<void()> on_wait_;
};

// [RUNNERS]

struct FrameCase {
  const char* op;
  std::function<StoreTask<void>(SqliteStore&)> run;
  /// Commit-barrier waits: 1 for every write, 0 for reads.
  int barrier_waits;
  /// The transaction it opens: "" none, "BEGIN" or "BEGIN IMMEDIATE". The
  /// read runner reads inside "BEGIN" on the read pool; the reads that take
  /// their own main-pool connection open none.
  const char* begin;
  /// Retry waits while another connection holds the write lock: the five of
  /// a named write, none for a write tried once; -1 for reads.
  int busy_waits;
};

void PrintTo(const FrameCase& value, std::ostream* out) { *out << value.op; }

const FrameCase kFrameCases[] = {
    {"get_sender_key_devices", [](SqliteStore& s) { return record_dropped(s.get_sender_key_devices(kGroup)); }, 0, "", -1},
    {"set_sender_key_status", [](SqliteStore& s) { return s.set_sender_key_status(kGroup, {{"a@u.zaravuzu.net", true}}); },
     1, "BEGIN", 5},
    {"clear_sender_key_devices", [](SqliteStore& s) { return s.clear_sender_key_devices(kGroup); }, 1, "", 5},
    {"delete_sender_key_device_rows", [](SqliteStore& s) { return s.delete_sender_key_device_rows({"a@u.zaravuzu.net"}); },
     1, "BEGIN", 5},
    {"clear_all_sender_key_devices", [](SqliteStore& s) { return s.clear_all_sender_key_devices(); }, 1, "", 5},
    {"get_pn_for_lid", [](SqliteStore& s) { return record_dropped(s.get_pn_for_lid("100")); }, 0, "", -1},
    {"get_lid_for_pn", [](SqliteStore& s) { return record_dropped(s.get_lid_for_pn("4915")); }, 0, "", -1},
    {"put_lid_mappings", [](SqliteStore& s) { return s.put_lid_mappings({{"100", "4915", 1, "usync", 1}}); }, 1, "BEGIN", 5},
    {"get_all_lid_mappings", [](SqliteStore& s) { return record_dropped(s.get_all_lid_mappings()); }, 0, "", -1},
    {"save_base_key", [](SqliteStore& s) { return s.save_base_key("a.0", "m", Bytes{1}); }, 1, "", 0},
    {"get_base_key", [](SqliteStore& s) { return record_dropped(s.get_base_key("a.0", "m", Bytes{1})); }, 0, "BEGIN", -1},
    {"delete_base_key", [](SqliteStore& s) { return s.delete_base_key("a.0", "m"); }, 1, "", 0},
    {"delete_expired_base_keys", [](SqliteStore& s) { return record_dropped(s.delete_expired_base_keys(5)); }, 1, "", 5},
    {"put_device_list", [](SqliteStore& s) { return s.put_device_list({.user = "u@u.zaravuzu.net"}); }, 1, "", 0},
    {"update_device_lists", [](SqliteStore& s) { return s.update_device_lists({{.user = "u@u.zaravuzu.net"}}); }, 1,
     "BEGIN", 5},
    {"get_device_list", [](SqliteStore& s) { return record_dropped(s.get_device_list("u@u.zaravuzu.net")); }, 0, "", -1},
    {"get_device_lists", [](SqliteStore& s) { return record_dropped(s.get_device_lists({"u@u.zaravuzu.net"})); }, 0, "", -1},
    {"delete_device_list", [](SqliteStore& s) { return s.delete_device_list("u@u.zaravuzu.net"); }, 1, "", 0},
    {"get_group_metadata", [](SqliteStore& s) { return record_dropped(s.get_group_metadata(kGroup)); }, 0, "BEGIN", -1},
    {"put_group_metadata", [](SqliteStore& s) { return s.put_group_metadata(kGroup, Bytes{1}); }, 1, "", 0},
    {"delete_group_metadata", [](SqliteStore& s) { return s.delete_group_metadata(kGroup); }, 1, "", 0},
    {"get_tc_token", [](SqliteStore& s) { return record_dropped(s.get_tc_token("j")); }, 0, "", -1},
    {"get_tc_tokens", [](SqliteStore& s) { return record_dropped(s.get_tc_tokens({"j"})); }, 0, "", -1},
    {"put_tc_token", [](SqliteStore& s) { return s.put_tc_token("j", {.token = Bytes{1}, .token_timestamp = 1}); }, 1, "",
     0},
    {"delete_tc_token", [](SqliteStore& s) { return s.delete_tc_token("j"); }, 1, "", 0},
    {"get_all_tc_token_jids", [](SqliteStore& s) { return record_dropped(s.get_all_tc_token_jids()); }, 0, "BEGIN", -1},
    {"delete_expired_tc_tokens", [](SqliteStore& s) { return record_dropped(s.delete_expired_tc_tokens(5, 5)); }, 1, "", 5},
    {"update_tc_token_sender_timestamp", [](SqliteStore& s) { return s.update_tc_token_sender_timestamp("j", 5); }, 1, "",
     0},
    {"store_received_tc_token", [](SqliteStore& s) { return s.store_received_tc_token("j", Bytes{1}, 5); }, 1,
     "BEGIN IMMEDIATE", 5},
    {"put_msg_secrets", [](SqliteStore& s) { return s.put_msg_secrets({secret_entry("m", 1, 0, 0)}); }, 1,
     "BEGIN IMMEDIATE", 5},
    {"get_msg_secrets", [](SqliteStore& s) { return record_dropped(s.get_msg_secrets("c", "s", "m")); }, 0, "", -1},
    {"get_msg_secret", [](SqliteStore& s) { return record_dropped(s.get_msg_secret("c", "s", "m")); }, 0, "", -1},
    {"delete_expired_msg_secrets", [](SqliteStore& s) { return record_dropped(s.delete_expired_msg_secrets(5)); }, 1, "", 5},
};

class RecordFrameTest : public RecordOperationsTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RecordFrameTest, RunsInItsRunnerWithItsTransactionAndBarrier) {
  const FrameCase& c = GetParam();
  auto store = open();
  add_device_rows();
  ok(run(c.run(*store)));
  EXPECT_EQ(barrier_->waits, c.barrier_waits);
  const auto begins = log_->begins();
  if (std::string_view(c.begin).empty()) {
    EXPECT_THAT(begins, IsEmpty());
  } else {
    EXPECT_THAT(begins, ElementsAre(c.begin));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, RecordFrameTest, ::testing::ValuesIn(kFrameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& c) { return std::string(c.param.op); });

/// The writes among the frame cases (another writer's lock does not block
/// a read in WAL mode).
std::vector<FrameCase> write_cases() {
  std::vector<FrameCase> writes;
  for (const FrameCase& c : kFrameCases) {
    if (c.busy_waits >= 0) writes.push_back(c);
  }
  return writes;
}

class RecordBusyTest : public RecordOperationsTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RecordBusyTest, ALockedDatabaseIsRetriedOnlyByNamedWrites) {
  const FrameCase& c = GetParam();
  auto store = open();
  add_device_rows();
  LockHolder holder(file());
  holder.lock();
  const auto written = run(c.run(*store));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(written.error()), "database is locked");
  EXPECT_EQ(waits_.size(), static_cast<std::size_t>(c.busy_waits));
  EXPECT_EQ(barrier_->waits, 0);  // a failed write passes no barrier
}

INSTANTIATE_TEST_SUITE_P(Writes, RecordBusyTest, ::testing::ValuesIn(write_cases()),
                         [](const ::testing::TestParamInfo<FrameCase>& c) { return std::string(c.param.op); });

struct EmptyCase {
  const char* op;
  std::function<StoreTask<void>(SqliteStore&)> run;
};

void PrintTo(const EmptyCase& value, std::ostream* out) { *out << value.op; }

const EmptyCase kEmptyCases[] = {
    {"set_sender_key_status", [](SqliteStore& s) { return s.set_sender_key_status(kGroup, {}); }},
    {"delete_sender_key_device_rows", [](SqliteStore& s) { return s.delete_sender_key_device_rows({}); }},
    {"put_lid_mappings", [](SqliteStore& s) { return s.put_lid_mappings({}); }},
    {"update_device_lists", [](SqliteStore& s) { return s.update_device_lists({}); }},
    {"put_msg_secrets", [](SqliteStore& s) { return s.put_msg_secrets({}); }},
    {"get_device_lists",
     [](SqliteStore& s) -> StoreTask<void> {
       auto reading = s.get_device_lists({});
       ORVO_CO_TRY(lists, co_await std::move(reading));
       EXPECT_THAT(lists, IsEmpty());
       co_return StoreResult<void>{};
     }},
    {"get_tc_tokens",
     [](SqliteStore& s) -> StoreTask<void> {
       auto reading = s.get_tc_tokens({});
       ORVO_CO_TRY(tokens, co_await std::move(reading));
       EXPECT_THAT(tokens, IsEmpty());
       co_return StoreResult<void>{};
     }},
};

class EmptyListTest : public RecordOperationsTest, public ::testing::WithParamInterface<EmptyCase> {};

// A closed store fails every operation that asks for a permit: an empty
// list must succeed without one, and without a statement or a barrier.
TEST_P(EmptyListTest, AnswersAtOnceWithoutAPermitAStatementOrTheBarrier) {
  auto store = open();
  store->close();
  ok(run(GetParam().run(*store)));
  EXPECT_EQ(log_->size(), 0u);
  EXPECT_EQ(barrier_->waits, 0);
  // The same store refuses an operation that needs a permit.
  const auto refused = run(store->set_sender_key_status(kGroup, {{"a@u.zaravuzu.net", true}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(source_text(refused.error()), "semaphore closed");
}

INSTANTIATE_TEST_SUITE_P(Operations, EmptyListTest, ::testing::ValuesIn(kEmptyCases),
                         [](const ::testing::TestParamInfo<EmptyCase>& c) { return std::string(c.param.op); });


// [BATCHES]

/// A trigger that refuses the insert of one key, so a batch fails part-way.
struct FailingBatch {
  const char* op;
  std::function<StoreTask<void>(SqliteStore&)> seed;
  std::function<StoreTask<void>(SqliteStore&)> run;
  const char* trigger;  ///< created before the run
  const char* statement;  ///< the prefix of the batch's statements
  std::size_t statements_before_failure;
  const char* state;  ///< a query whose answer must not change
};

void PrintTo(const FailingBatch& value, std::ostream* out) { *out << value.op; }

std::vector<SenderKeyDeviceStatus> devices_named(int count, const std::string& bad_at_end) {
  std::vector<SenderKeyDeviceStatus> devices;
  for (int i = 0; i < count; ++i) devices.push_back({"d" + std::to_string(i) + "@u.zaravuzu.net", false});
  devices.push_back({bad_at_end, false});
  return devices;
}

StoreTask<void> seed_nothing(SqliteStore&) { co_return StoreResult<void>{}; }

const FailingBatch kFailingBatches[] = {
    {"set_sender_key_status",
     [](SqliteStore& s) { return s.set_sender_key_status(kGroup, {{"d0@u.zaravuzu.net", true}}); },
     // 380 entries pass, the 381st (third chunk) is refused.
     [](SqliteStore& s) { return s.set_sender_key_status(kGroup, devices_named(380, "bad")); },
     "CREATE TRIGGER refuse BEFORE INSERT ON sender_key_devices WHEN NEW.device_jid = 'bad' "
     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
     "INSERT INTO `sender_key_devices`", 3,
     "SELECT CAST(count(*) * 10 + sum(has_key) AS TEXT) FROM sender_key_devices"},
    {"update_device_lists",
     [](SqliteStore& s) { return s.put_device_list({.user = "u1", .devices = {{1, 1, false}}, .timestamp = 7}); },
     [](SqliteStore& s) {
       return s.update_device_lists({{.user = "u0"}, {.user = "u1"}, {.user = "bad"}, {.user = "u3"}, {.user = "u4"}});
     },
     "CREATE TRIGGER refuse BEFORE INSERT ON device_registry WHEN NEW.user_id = 'bad' "
     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
     "INSERT INTO `device_registry`", 3,
     "SELECT count(*) || group_concat(user_id || devices_json || timestamp) FROM device_registry"},
    {"put_lid_mappings",
     [](SqliteStore& s) { return s.put_lid_mappings({{"1", "4915", 5, "usync", 5}}); },
     [](SqliteStore& s) {
       return s.put_lid_mappings({{"0", "p", 1, "usync", 1}, {"1", "p", 1, "usync", 1}, {"bad", "p", 1, "usync", 1}});
     },
     "CREATE TRIGGER refuse BEFORE INSERT ON lid_pn_mapping WHEN NEW.lid = 'bad' "
     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
     "INSERT INTO `lid_pn_mapping`", 3,
     "SELECT count(*) || group_concat(lid || phone_number || updated_at) FROM lid_pn_mapping"},
    {"put_msg_secrets", seed_nothing,
     [](SqliteStore& s) {
       std::vector<MessageSecretEntry> entries;
       for (int i = 0; i < 100; ++i) entries.push_back(secret_entry("m" + std::to_string(i), 1, 0, 0));
       entries.push_back(secret_entry("bad", 1, 0, 0));
       return s.put_msg_secrets(std::move(entries));
     },
     "CREATE TRIGGER refuse BEFORE INSERT ON msg_secrets WHEN NEW.msg_id = 'bad' "
     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
     "INSERT INTO `msg_secrets`", 2, "SELECT CAST(count(*) AS TEXT) FROM msg_secrets"},
};

class FailingBatchTest : public RecordOperationsTest, public ::testing::WithParamInterface<FailingBatch> {};

TEST_P(FailingBatchTest, AFailureInALaterStatementLeavesTheTableAsItWas) {
  const FailingBatch& c = GetParam();
  auto store = open();
  add_device_rows();
  ok(run(c.seed(*store)));
  auto raw = open_keyed(file());
  const std::string before = query_text(raw, c.state);
  exec(raw, c.trigger);
  log_->clear();

  const auto written = run(c.run(*store));

  ASSERT_FALSE(written) << c.op;
  EXPECT_EQ(written.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(written.error()), "refused");
  EXPECT_TRUE(waits_.empty()) << "not a busy database: no retry";
  EXPECT_EQ(log_->statements(c.statement).size(), c.statements_before_failure);
  EXPECT_EQ(log_->begins().size(), 1u) << "one transaction for the whole batch";
  EXPECT_EQ(query_text(raw, c.state), before);
}

INSTANTIATE_TEST_SUITE_P(Batches, FailingBatchTest, ::testing::ValuesIn(kFailingBatches),
                         [](const ::testing::TestParamInfo<FailingBatch>& c) { return std::string(c.param.op); });

// A batch retried after a busy database runs again from its first row with
// the inputs and the stamp of its first attempt.
TEST_F(RecordOperationsTest, RetriedBatchesRunWholeAgainWithTheFirstAttemptsStamp) {
  auto store = open();
  LockHolder holder(file());
  holder.lock();
  int waits = 0;
  on_wait_ = [&] {
    clock_->advance(std::chrono::seconds(100));  // the clock moves during the wait
    if (++waits == 2) holder.unlock();
  };
  std::vector<SenderKeyDeviceStatus> devices;
  for (int i = 0; i < 200; ++i) devices.push_back({"d" + std::to_string(i), i % 2 == 0});
  ok(run(store->set_sender_key_status(kGroup, devices)));
  EXPECT_THAT(waits_, ElementsAre(10, 20));

  holder.lock();
  waits = 0;
  ok(run(store->update_device_lists({{.user = "u0", .devices = {{1, std::nullopt, true}}}, {.user = "u1"}})));

  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM sender_key_devices"), 200);
  EXPECT_EQ(query_int(raw, "SELECT sum(has_key) FROM sender_key_devices"), 100);
  EXPECT_EQ(query_int(raw, "SELECT min(updated_at) = max(updated_at) AND min(updated_at) = " + std::to_string(kStart) +
                               " FROM sender_key_devices"),
            1);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM device_registry"), 2);
  EXPECT_EQ(query_int(raw, "SELECT min(updated_at) FROM device_registry"), kStart + 200);
  EXPECT_EQ(query_int(raw, "SELECT max(updated_at) FROM device_registry"), kStart + 200);
}

// [SENDER-KEY DEVICES]

TEST_F(RecordOperationsTest, SenderKeyMarksFlipInPlaceAndStayInTheirGroupAndAccount) {
  auto store = open(1);
  auto other = open(2);
  ok(run(store->set_sender_key_status(kGroup, {{"a@u.zaravuzu.net", true}, {"b@u.zaravuzu.net", true}})));
  ok(run(store->set_sender_key_status("g2@g.zaravuzu.net", {{"a@u.zaravuzu.net", true}})));
  ok(run(other->set_sender_key_status(kGroup, {{"a@u.zaravuzu.net", true}})));
  set_clock(kStart + 60);
  // A forget mark replaces the positive one; the later of two entries wins.
  ok(run(store->set_sender_key_status(kGroup, {{"a@u.zaravuzu.net", true}, {"a@u.zaravuzu.net", false}})));

  EXPECT_THAT(ok(run(store->get_sender_key_devices(kGroup))),
              UnorderedElementsAre(SenderKeyDeviceStatus{"a@u.zaravuzu.net", false},
                                   SenderKeyDeviceStatus{"b@u.zaravuzu.net", true}));
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g2@g.zaravuzu.net"))),
              ElementsAre(SenderKeyDeviceStatus{"a@u.zaravuzu.net", true}));
  EXPECT_THAT(ok(run(other->get_sender_key_devices(kGroup))), ElementsAre(SenderKeyDeviceStatus{"a@u.zaravuzu.net", true}));
  EXPECT_THAT(ok(run(store->get_sender_key_devices("never@g.zaravuzu.net"))), IsEmpty());
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM sender_key_devices WHERE device_id = 1 AND group_jid = 'g1@g.zaravuzu.net' "
                           "AND device_jid = 'a@u.zaravuzu.net'"),
            1);
  EXPECT_EQ(query_int(raw, "SELECT updated_at FROM sender_key_devices WHERE device_id = 1 AND group_jid = "
                           "'g1@g.zaravuzu.net' AND device_jid = 'a@u.zaravuzu.net'"),
            kStart + 60);
  EXPECT_EQ(query_int(raw, "SELECT updated_at FROM sender_key_devices WHERE device_id = 1 AND group_jid = "
                           "'g1@g.zaravuzu.net' AND device_jid = 'b@u.zaravuzu.net'"),
            kStart);
}

TEST_F(RecordOperationsTest, SenderKeyRowsLeaveByGroupByDeviceAndByAccount) {
  auto store = open(1);
  auto other = open(2);
  for (const char* group : {"g1", "g2", "g3"}) {
    ok(run(store->set_sender_key_status(group, {{"gone@u.zaravuzu.net", true}, {"kept@u.zaravuzu.net", true}})));
    ok(run(other->set_sender_key_status(group, {{"gone@u.zaravuzu.net", true}})));
  }
  // Texts are keys as given: the legacy server form is another device.
  ok(run(store->set_sender_key_status("g1", {{"gone@s.zaravuzu.net", true}})));
  ok(run(store->delete_sender_key_device_rows({"gone@u.zaravuzu.net"})));
  for (const char* group : {"g1", "g2", "g3"}) {
    EXPECT_THAT(ok(run(other->get_sender_key_devices(group))), ElementsAre(SenderKeyDeviceStatus{"gone@u.zaravuzu.net", true}));
  }
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g1"))),
              UnorderedElementsAre(SenderKeyDeviceStatus{"kept@u.zaravuzu.net", true},
                                   SenderKeyDeviceStatus{"gone@s.zaravuzu.net", true}));
  ok(run(store->clear_sender_key_devices("g1")));
  ok(run(store->clear_sender_key_devices("never")));
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g1"))), IsEmpty());
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g2"))), ElementsAre(SenderKeyDeviceStatus{"kept@u.zaravuzu.net", true}));
  ok(run(store->clear_all_sender_key_devices()));
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g2"))), IsEmpty());
  EXPECT_THAT(ok(run(other->get_sender_key_devices("g2"))), ElementsAre(SenderKeyDeviceStatus{"gone@u.zaravuzu.net", true}));
}

TEST_F(RecordOperationsTest, AnyStoredMarkOtherThanZeroReadsAsHeld) {
  auto store = open();
  auto raw = open_keyed(file());
  exec(raw, "INSERT INTO sender_key_devices (group_jid, device_jid, has_key, device_id, updated_at) VALUES "
            "('g', 'zero', 0, 1, 0), ('g', 'two', 2, 1, 0), ('g', 'wide', 4294967296, 1, 0), ('g', 'neg', -1, 1, 0)");
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g"))),
              UnorderedElementsAre(SenderKeyDeviceStatus{"zero", false}, SenderKeyDeviceStatus{"two", true},
                                   SenderKeyDeviceStatus{"wide", true}, SenderKeyDeviceStatus{"neg", true}));
}

TEST_F(RecordOperationsTest, SenderKeyStatusWritesAHundredAndNinetyRowsPerStatement) {
  auto store = open();
  for (const auto& [count, statements] : {std::pair{190, 1u}, {191, 2u}, {400, 3u}}) {
    log_->clear();
    std::vector<SenderKeyDeviceStatus> devices;
    for (int i = 0; i < count; ++i) devices.push_back({"d" + std::to_string(i), true});
    ok(run(store->set_sender_key_status("g" + std::to_string(count), devices)));
    EXPECT_EQ(log_->statements("INSERT INTO `sender_key_devices`").size(), statements) << count;
    EXPECT_EQ(log_->begins().size(), 1u) << count;
    EXPECT_EQ(ok(run(store->get_sender_key_devices("g" + std::to_string(count)))).size(), static_cast<std::size_t>(count));
    log_->clear();
    std::vector<std::string> jids;
    for (int i = 0; i < count; ++i) jids.push_back("d" + std::to_string(i));
    ok(run(store->delete_sender_key_device_rows(jids)));
    EXPECT_EQ(log_->statements("DELETE FROM `sender_key_devices`").size(), statements) << count;
    EXPECT_THAT(ok(run(store->get_sender_key_devices("g" + std::to_string(count)))), IsEmpty());
  }
}


// [DEVICE LISTS]

TEST_F(RecordOperationsTest, ADeviceListIsReplacedWholeAndStaysInItsAccount) {
  auto store = open(1);
  auto other = open(2);
  const DeviceList full{"u@u.zaravuzu.net", {{0, 3, false}, {12, std::nullopt, true}}, 1700, "ph", 42};
  ok(run(store->put_device_list(full)));
  ok(run(other->put_device_list({.user = "u@u.zaravuzu.net", .devices = {{5, 5, false}}, .timestamp = 9})));
  EXPECT_EQ(ok(run(store->get_device_list("u@u.zaravuzu.net"))), full);

  // A record without hash or identity number clears the stored ones.
  const DeviceList bare{"u@u.zaravuzu.net", {}, 1800, std::nullopt, std::nullopt};
  ok(run(store->put_device_list(bare)));
  EXPECT_EQ(ok(run(store->get_device_list("u@u.zaravuzu.net"))), bare);
  auto raw = open_keyed(file());
  EXPECT_EQ(query_text(raw, "SELECT devices_json FROM device_registry WHERE device_id = 1"), "[]");
  EXPECT_EQ(query_int(raw, "SELECT phash IS NULL AND raw_id IS NULL FROM device_registry WHERE device_id = 1"), 1);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM device_registry"), 2);

  // The same user twice in one batch: the later record remains.
  const DeviceList later{"v@u.zaravuzu.net", {{1, std::nullopt, false}}, 2, std::nullopt, 7};
  ok(run(store->update_device_lists({{.user = "v@u.zaravuzu.net", .timestamp = 1}, later})));
  EXPECT_EQ(ok(run(store->get_device_list("v@u.zaravuzu.net"))), later);
  EXPECT_EQ(query_text(raw, "SELECT devices_json FROM device_registry WHERE user_id = 'v@u.zaravuzu.net'"),
            R"([{"device_id":1,"key_index":null,"is_hosted":false}])");

  ok(run(store->delete_device_list("u@u.zaravuzu.net")));
  ok(run(store->delete_device_list("never@u.zaravuzu.net")));
  EXPECT_EQ(ok(run(store->get_device_list("u@u.zaravuzu.net"))), std::nullopt);
  EXPECT_EQ(ok(run(other->get_device_list("u@u.zaravuzu.net")))->timestamp, 9);
  EXPECT_EQ(ok(run(other->get_device_list("v@u.zaravuzu.net"))), std::nullopt);
}

TEST_F(RecordOperationsTest, DeviceListsAreReadInChunksOfNineHundredUsers) {
  auto store = open();
  std::vector<std::string> users;
  for (int i = 0; i < 1801; ++i) users.push_back("x" + std::to_string(i));
  ok(run(store->update_device_lists({{.user = "x0", .timestamp = 1}, {.user = "x900", .timestamp = 2},
                                     {.user = "x1800", .timestamp = 3}})));
  users.push_back("x0");  // given again in the last chunk
  log_->clear();
  const auto lists = ok(run(store->get_device_lists(users)));
  EXPECT_EQ(log_->statements("SELECT `device_registry`").size(), 3u);
  std::vector<std::int64_t> times;
  for (const auto& list : lists) times.push_back(list.timestamp);
  EXPECT_THAT(times, UnorderedElementsAre(1, 2, 3, 1));
  // An id given twice within one chunk yields one record.
  EXPECT_EQ(ok(run(store->get_device_lists({"x0", "x0", "nobody"}))).size(), 1u);
}

TEST_F(RecordOperationsTest, ADamagedStoredListIsASerializationErrorForBothReads) {
  auto store = open();
  ok(run(store->update_device_lists({{.user = "good"}, {.user = "bad"}})));
  auto raw = open_keyed(file());
  exec(raw, R"(UPDATE device_registry SET devices_json = '[[1]]' WHERE user_id = 'bad')");
  const auto one = run(store->get_device_list("bad"));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), StoreError::Kind::Serialization);
  EXPECT_EQ(source_text(one.error()), "invalid length 1, expected struct DeviceInfoDe with 3 elements");
  const auto batch = run(store->get_device_lists({"good", "bad"}));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), StoreError::Kind::Serialization);
  EXPECT_TRUE(ok(run(store->get_device_list("good"))));
}

// [LID MAPPINGS]

TEST_F(RecordOperationsTest, LidMappingsKeepTheirFirstCreationAndStayInTheirAccount) {
  auto store = open(1);
  auto other = open(2);
  add_device_rows();
  EXPECT_THAT(ok(run(store->get_all_lid_mappings())), IsEmpty());
  ok(run(store->put_lid_mapping({"100", "4915", 10, "usync", 10})));
  ok(run(store->put_lid_mappings({{"100", "4916", 99, "an_unknown_source", 20}, {"200", "4916", 5, "pairing", 30}})));
  ok(run(other->put_lid_mapping({"300", "4916", 1, "other", 99})));

  const LidPnMappingEntry first{"100", "4916", 10, "an_unknown_source", 20};
  const LidPnMappingEntry second{"200", "4916", 5, "pairing", 30};
  EXPECT_EQ(ok(run(store->get_pn_for_lid("100"))), first);
  EXPECT_EQ(ok(run(store->get_pn_for_lid("unknown"))), std::nullopt);
  EXPECT_EQ(ok(run(store->get_pn_for_lid("300"))), std::nullopt);
  // Two LIDs of one phone number: the later updated wins the reverse lookup.
  EXPECT_EQ(ok(run(store->get_lid_for_pn("4916"))), second);
  EXPECT_EQ(ok(run(other->get_lid_for_pn("4916")))->lid, "300");
  EXPECT_THAT(ok(run(store->get_all_lid_mappings())), UnorderedElementsAre(first, second));
}

// [BASE KEYS]

TEST_F(RecordOperationsTest, ABaseKeyKeepsItsFirstStampAndMatchesOnlyEqualBytes) {
  auto store = open(1);
  auto other = open(2);
  ok(run(store->save_base_key("a.0", "m", Bytes{1, 2, 3})));
  set_clock(kStart + 500);
  ok(run(store->save_base_key("a.0", "m", Bytes{4, 5, 6})));
  ok(run(other->save_base_key("a.0", "m", Bytes{4, 5, 6})));
  EXPECT_TRUE(ok(run(store->get_base_key("a.0", "m", Bytes{4, 5, 6}))));
  EXPECT_FALSE(ok(run(store->get_base_key("a.0", "m", Bytes{1, 2, 3}))));
  EXPECT_FALSE(ok(run(store->get_base_key("a.0", "m", Bytes{4, 5}))));
  EXPECT_FALSE(ok(run(store->get_base_key("a.0", "m", Bytes{4, 5, 6, 0}))));
  EXPECT_FALSE(ok(run(store->get_base_key("a.0", "other", Bytes{4, 5, 6}))));
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT created_at FROM base_keys WHERE device_id = 1"), kStart);

  // The sweep's cut-off is strict and stays in the account.
  EXPECT_EQ(ok(run(store->delete_expired_base_keys(kStart))), 0u);
  EXPECT_EQ(ok(run(store->delete_expired_base_keys(kStart + 1))), 1u);
  EXPECT_EQ(ok(run(store->delete_expired_base_keys(kStart + 1000))), 0u);
  EXPECT_TRUE(ok(run(other->get_base_key("a.0", "m", Bytes{4, 5, 6}))));
  ok(run(other->delete_base_key("a.0", "m")));
  ok(run(other->delete_base_key("a.0", "m")));
  EXPECT_FALSE(ok(run(other->get_base_key("a.0", "m", Bytes{4, 5, 6}))));
}

// [GROUP METADATA]

TEST_F(RecordOperationsTest, GroupMetadataIsReplacedWholeAndStampedPerAccount) {
  auto store = open(1);
  auto other = open(2);
  EXPECT_EQ(ok(run(store->get_group_metadata(kGroup))), std::nullopt);
  ok(run(store->put_group_metadata(kGroup, Bytes{1, 2})));
  ok(run(other->put_group_metadata(kGroup, Bytes{9})));
  set_clock(kStart + 30);
  ok(run(store->put_group_metadata(kGroup, Bytes{})));
  // Another text form of the same group is another row.
  ok(run(store->put_group_metadata("g1@g.us.zaravuzu.net", Bytes{3})));
  EXPECT_EQ(ok(run(store->get_group_metadata(kGroup))), Bytes{});
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM group_metadata WHERE device_id = 1 AND group_jid = 'g1@g.zaravuzu.net'"), 1);
  EXPECT_EQ(query_int(raw, "SELECT updated_at FROM group_metadata WHERE device_id = 1 AND group_jid = 'g1@g.zaravuzu.net'"),
            kStart + 30);
  ok(run(store->delete_group_metadata(kGroup)));
  ok(run(store->delete_group_metadata(kGroup)));
  EXPECT_EQ(ok(run(store->get_group_metadata(kGroup))), std::nullopt);
  EXPECT_EQ(ok(run(store->get_group_metadata("g1@g.us.zaravuzu.net"))), Bytes{3});
  EXPECT_EQ(ok(run(other->get_group_metadata(kGroup))), Bytes{9});
}

// [TRUSTED-CONTACT TOKENS]

TEST_F(RecordOperationsTest, AReceivedTokenReplacesOnlyAnOlderOneOrAPlaceholder) {
  auto store = open();
  auto raw = open_keyed(file());
  const auto updated_at = [&](const char* jid) {
    return query_int(raw, std::string("SELECT updated_at FROM tc_tokens WHERE jid = '") + jid + "'");
  };
  // First token: a full row without a sender time.
  ok(run(store->store_received_tc_token("a", Bytes{1}, 100)));
  EXPECT_EQ(ok(run(store->get_tc_token("a"))), (TcTokenEntry{Bytes{1}, 100, std::nullopt}));
  set_clock(kStart + 10);
  // Older: ignored, still a success, updated_at unchanged.
  ok(run(store->store_received_tc_token("a", Bytes{2}, 99)));
  EXPECT_EQ(ok(run(store->get_tc_token("a"))), (TcTokenEntry{Bytes{1}, 100, std::nullopt}));
  EXPECT_EQ(updated_at("a"), kStart);
  // The same time replaces.
  ok(run(store->store_received_tc_token("a", Bytes{3}, 100)));
  EXPECT_EQ(ok(run(store->get_tc_token("a"))), (TcTokenEntry{Bytes{3}, 100, std::nullopt}));
  EXPECT_EQ(updated_at("a"), kStart + 10);

  // A sent token on a JID without a row makes a placeholder.
  ok(run(store->update_tc_token_sender_timestamp("b", 500)));
  EXPECT_EQ(ok(run(store->get_tc_token("b"))), (TcTokenEntry{Bytes{}, 500, 500}));
  // An older sent time keeps the stored one but refreshes updated_at.
  set_clock(kStart + 20);
  ok(run(store->update_tc_token_sender_timestamp("b", 400)));
  EXPECT_EQ(ok(run(store->get_tc_token("b")))->sender_timestamp, 500);
  EXPECT_EQ(updated_at("b"), kStart + 20);
  // A received token older than the placeholder's time replaces it and
  // keeps the sender time.
  ok(run(store->store_received_tc_token("b", Bytes{7}, 1)));
  EXPECT_EQ(ok(run(store->get_tc_token("b"))), (TcTokenEntry{Bytes{7}, 1, 500}));
  // A NULL sender time takes the new one.
  ok(run(store->update_tc_token_sender_timestamp("a", 50)));
  EXPECT_EQ(ok(run(store->get_tc_token("a"))), (TcTokenEntry{Bytes{3}, 100, 50}));
  EXPECT_THAT(ok(run(store->get_all_tc_token_jids())), UnorderedElementsAre("a", "b"));
}

TEST_F(RecordOperationsTest, TheTokenSweepNeedsBothHalvesStaleByTheirOwnCutoffs) {
  auto store = open(1);
  auto other = open(2);
  constexpr std::int64_t kTokenCut = 1000;
  constexpr std::int64_t kSenderCut = 2000;
  const struct {
    const char* jid;
    TcTokenEntry entry;
    bool deleted;
  } rows[] = {
      {"token-999", {Bytes{1}, 999, std::nullopt}, true},
      {"token-1000", {Bytes{1}, 1000, std::nullopt}, false},
      {"placeholder-1999", {Bytes{}, 5000, 1999}, true},
      {"placeholder-2000", {Bytes{}, 5000, 2000}, false},
      {"token-500-sent-2500", {Bytes{1}, 500, 2500}, false},
      {"token-1500-sent-1500", {Bytes{1}, 1500, 1500}, false},
      {"token-999-sent-1999", {Bytes{1}, 999, 1999}, true},
  };
  for (const auto& row : rows) ok(run(store->put_tc_token(row.jid, row.entry)));
  ok(run(other->put_tc_token("token-999", {Bytes{1}, 999, std::nullopt})));
  EXPECT_EQ(ok(run(store->delete_expired_tc_tokens(kTokenCut, kSenderCut))), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(ok(run(store->get_tc_token(row.jid))).has_value(), !row.deleted) << row.jid;
  }
  EXPECT_TRUE(ok(run(other->get_tc_token("token-999"))));
  EXPECT_THAT(ok(run(other->get_all_tc_token_jids())), ElementsAre("token-999"));
}

TEST_F(RecordOperationsTest, TokensAreReadFiveHundredJidsPerStatementInRequestOrder) {
  auto store = open();
  ok(run(store->put_tc_token("j0", {Bytes{1}, 1, 2})));
  ok(run(store->put_tc_token("j1000", {Bytes{2}, 3, std::nullopt})));
  std::vector<std::string> jids;
  for (int i = 0; i < 1001; ++i) jids.push_back("j" + std::to_string(i));
  jids[500] = "j0";
  log_->clear();
  const auto tokens = ok(run(store->get_tc_tokens(jids)));
  EXPECT_EQ(log_->statements("SELECT `tc_tokens`").size(), 3u);
  ASSERT_EQ(tokens.size(), 1001u);
  EXPECT_EQ(tokens[0], (TcTokenEntry{Bytes{1}, 1, 2}));
  EXPECT_EQ(tokens[500], tokens[0]);
  EXPECT_EQ(tokens[1000], (TcTokenEntry{Bytes{2}, 3, std::nullopt}));
  EXPECT_EQ(tokens[1], std::nullopt);
}

// [MESSAGE SECRETS]

TEST_F(RecordOperationsTest, MessageSecretsMergeTheirTimesAndStayInTheirKey) {
  auto store = open(1);
  auto other = open(2);
  auto raw = open_keyed(file());
  const struct {
    const char* id;
    std::int64_t stored_expiry, incoming_expiry, merged_expiry;
    std::int64_t stored_time, incoming_time, merged_time;
  } cases[] = {
      {"later-deadline-wins", 500, 800, 800, 1200, 0, 1200},
      {"earlier-deadline-loses", 800, 500, 800, 0, 1200, 1200},
      {"stored-never-wins", 0, 800, 0, 5, 6, 6},
      {"incoming-never-wins", 800, 0, 0, 6, 5, 6},
  };
  for (const auto& c : cases) {
    ok(run(store->put_msg_secrets({secret_entry(c.id, 1, c.stored_expiry, c.stored_time)})));
    ok(run(store->put_msg_secrets({secret_entry(c.id, 2, c.incoming_expiry, c.incoming_time)})));
    EXPECT_EQ(ok(run(store->get_msg_secrets("c", "s", c.id))), (MessageSecret{Bytes(32, 2), c.merged_time})) << c.id;
    EXPECT_EQ(query_int(raw, std::string("SELECT expires_at FROM msg_secrets WHERE msg_id = '") + c.id + "'"),
              c.merged_expiry)
        << c.id;
  }
  // Two entries of one key in one call merge by the same rules.
  ok(run(store->put_msg_secrets({secret_entry("twice", 3, 900, 0), secret_entry("twice", 4, 700, 40)})));
  EXPECT_EQ(ok(run(store->get_msg_secrets("c", "s", "twice"))), (MessageSecret{Bytes(32, 4), 40}));
  // The single-entry put makes a row never expire.
  EXPECT_EQ(query_int(raw, "SELECT expires_at FROM msg_secrets WHERE msg_id = 'twice'"), 900);
  ok(run(store->put_msg_secret("c", "s", "twice", key32(5))));
  EXPECT_EQ(query_int(raw, "SELECT expires_at FROM msg_secrets WHERE msg_id = 'twice'"), 0);

  EXPECT_EQ(ok(run(store->get_msg_secret("c", "s", "twice"))), Bytes(32, 5));
  EXPECT_EQ(ok(run(store->get_msg_secret("c", "other-sender", "twice"))), std::nullopt);
  EXPECT_EQ(ok(run(other->get_msg_secret("c", "s", "twice"))), std::nullopt);
}

TEST_F(RecordOperationsTest, TheSecretSweepTakesDeadlinesUpToTheCutoffAndNeverZero) {
  auto store = open(1);
  auto other = open(2);
  ok(run(store->put_msg_secrets(
      {secret_entry("at", 1, 1000, 0), secret_entry("after", 1, 1001, 0), secret_entry("never", 1, 0, 0)})));
  ok(run(other->put_msg_secrets({secret_entry("at", 1, 1000, 0)})));
  EXPECT_EQ(ok(run(store->delete_expired_msg_secrets(1000))), 1u);
  EXPECT_EQ(ok(run(store->get_msg_secret("c", "s", "at"))), std::nullopt);
  EXPECT_TRUE(ok(run(store->get_msg_secret("c", "s", "after"))));
  EXPECT_TRUE(ok(run(store->get_msg_secret("c", "s", "never"))));
  EXPECT_TRUE(ok(run(other->get_msg_secret("c", "s", "at"))));
  // A row past its deadline is still found until a sweep takes it.
  EXPECT_TRUE(ok(run(store->get_msg_secrets("c", "s", "after"))));
}

// [64-BIT TIMES]

// Times the server sends (device-list and token timestamps) and the clock's
// own stamps are stored whole: at and beyond the 32-bit limits they read
// back exactly and compare in full.
TEST_F(RecordOperationsTest, TimesBeyondThirtyTwoBitsAreStoredAndComparedWhole) {
  // The latest, 8e9 s (year 2223), lies past 32 unsigned bits and inside the
  // nanosecond range of the clock (which ends in 2262).
  for (const std::int64_t at : {kI32Max, kI32Max + 1, kYear2100, std::int64_t{8'000'000'000}}) {
    SCOPED_TRACE(at);
    file_name_ = "session-" + std::to_string(at) + ".db";
    set_clock(at);
    auto store = open();
    add_device_rows();
    auto raw = open_keyed(file());

    ok(run(store->put_device_list({.user = "u", .timestamp = at})));
    ok(run(store->update_device_lists({{.user = "v", .timestamp = at + 1}})));
    EXPECT_EQ(ok(run(store->get_device_list("u")))->timestamp, at);
    EXPECT_EQ(ok(run(store->get_device_lists({"v"})))[0].timestamp, at + 1);
    EXPECT_EQ(query_int(raw, "SELECT min(updated_at) FROM device_registry"), at);
    EXPECT_EQ(query_int(raw, "SELECT max(updated_at) FROM device_registry"), at);

    ok(run(store->save_base_key("a.0", "m", Bytes{1})));
    EXPECT_EQ(query_int(raw, "SELECT created_at FROM base_keys"), at);
    EXPECT_EQ(ok(run(store->delete_expired_base_keys(at))), 0u);
    EXPECT_EQ(ok(run(store->delete_expired_base_keys(at - 3600))), 0u);
    EXPECT_EQ(ok(run(store->delete_expired_base_keys(at + 1))), 1u);

    ok(run(store->set_sender_key_status(kGroup, {{"a", true}})));
    EXPECT_EQ(query_int(raw, "SELECT updated_at FROM sender_key_devices"), at);
    ok(run(store->put_group_metadata(kGroup, Bytes{1})));
    EXPECT_EQ(query_int(raw, "SELECT updated_at FROM group_metadata"), at);

    ok(run(store->put_lid_mapping({"100", "4915", at, "usync", at})));
    ok(run(store->put_lid_mapping({"100", "4915", 1, "usync", at + 5})));
    EXPECT_EQ(ok(run(store->get_pn_for_lid("100"))), (LidPnMappingEntry{"100", "4915", at, "usync", at + 5}));

    // A newer token whose time differs from the stored one only above bit
    // 31 is still older.
    ok(run(store->store_received_tc_token("j", Bytes{1}, at + (std::int64_t{1} << 32))));
    ok(run(store->store_received_tc_token("j", Bytes{2}, at)));
    EXPECT_EQ(ok(run(store->get_tc_token("j")))->token, Bytes{1});
    ok(run(store->update_tc_token_sender_timestamp("j", at + 7)));
    EXPECT_EQ(ok(run(store->get_tc_token("j")))->sender_timestamp, at + 7);
    EXPECT_EQ(query_int(raw, "SELECT updated_at FROM tc_tokens"), at);
    EXPECT_EQ(ok(run(store->delete_expired_tc_tokens(at + (std::int64_t{1} << 32), at + 7))), 0u);
    EXPECT_EQ(ok(run(store->delete_expired_tc_tokens(at + (std::int64_t{1} << 32) + 1, at + 8))), 1u);

    ok(run(store->put_msg_secrets({secret_entry("m", 1, at + 1, at)})));
    EXPECT_EQ(ok(run(store->get_msg_secrets("c", "s", "m")))->message_ts, at);
    EXPECT_EQ(ok(run(store->delete_expired_msg_secrets(at))), 0u);
    EXPECT_EQ(ok(run(store->delete_expired_msg_secrets(at + 1))), 1u);
  }
}

TEST_F(RecordOperationsTest, DeviceListTimestampsRoundTripOverTheWholeSignedRange) {
  auto store = open();
  for (const std::int64_t timestamp : {kI64Min, kI32Min - 1, kI32Min, std::int64_t{-1}, std::int64_t{0}, kI32Max,
                                       kI32Max + 1, (std::int64_t{1} << 32) + 5, kI64Max}) {
    ok(run(store->put_device_list({.user = "u", .devices = {{1, 2, false}}, .timestamp = timestamp})));
    EXPECT_EQ(ok(run(store->get_device_list("u")))->timestamp, timestamp);
    ok(run(store->update_device_lists({{.user = "u", .timestamp = timestamp}})));
    EXPECT_EQ(ok(run(store->get_device_lists({"u"})))[0].timestamp, timestamp);
  }
}

// Rows that older versions wrote with 32-bit times read back as they
// always did, and are swept by whole cut-offs.
TEST_F(RecordOperationsTest, RowsWrittenWithThirtyTwoBitTimesStillRead) {
  auto store = open();
  auto raw = open_keyed(file());
  exec(raw, "INSERT INTO device_registry (user_id, devices_json, timestamp, phash, device_id, updated_at, raw_id) VALUES "
            "('old', '[{\"device_id\":0,\"key_index\":null,\"is_hosted\":false}]', -2147483648, NULL, 1, 2147483647, "
            "-5), ('older', '[[3,null]]', 1700000000, 'h', 1, 1700000000, NULL)");
  exec(raw, "INSERT INTO base_keys (address, message_id, base_key, device_id, created_at) VALUES "
            "('a.0', 'm', X'01', 1, 1700000000)");
  EXPECT_EQ(ok(run(store->get_device_list("old"))),
            (DeviceList{"old", {{0, std::nullopt, false}}, kI32Min, std::nullopt, -5}));
  EXPECT_EQ(ok(run(store->get_device_list("older"))),
            (DeviceList{"older", {{3, std::nullopt, false}}, 1'700'000'000, "h", std::nullopt}));
  EXPECT_EQ(ok(run(store->delete_expired_base_keys(1'700'000'000))), 0u);
  EXPECT_EQ(ok(run(store->delete_expired_base_keys(kYear2100))), 1u);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
