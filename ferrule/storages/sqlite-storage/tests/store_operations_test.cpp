// The store's operations on a keyed file: persistence across reopening,
// the per-account scope, the conversions the operations make themselves and
// concurrent writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <thread>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::AppStateMutationMac;
using ferrule::ferrobase::store_backend::AppStateSyncKey;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::Key32;
using ferrule::ferrobase::store_backend::PreKeyEntry;
using ferrule::ferrobase::store_backend::SignalRecordEntry;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::TcTokenEntry;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

Key32 key32(std::uint8_t fill) {
  Key32 key{};
  key.fill(fill);
  return key;
}

/// Unwraps a store result the test expects to hold a value.
template <class T>
T ok(ferrule::ferrobase::store_backend::StoreResult<T> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().to_string() + ": " + source_text(result.error()));
  if constexpr (!std::is_void_v<T>) {
    if (!result) return T{};
    return std::move(*result);
  }
}

class StoreOperationsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_.path() / "session.db"; }
  std::shared_ptr<SqliteStore> open(std::int32_t device_id = 1, sqlite_store::StoreRuntime runtime = {}) {
    return open_store(io_, file_config(file(), device_id), std::move(runtime));
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(io_, std::move(task));
  }

  TempDir folder_;
  asio::io_context io_;
};

TEST_F(StoreOperationsTest, SignalKeysAndAppStatePersistAcrossClosingAndReopening) {
  HashState state;
  state.version = 7;
  state.hash.fill(0x11);
  state.entries["k"] = Bytes{1, 2};
  {
    auto store = open();
    ok(run(store->session_write("alice@u.zaravuzu.net.0", Bytes{1, 2, 3})));
    ok(run(store->put_sessions_batch({{"bob@u.zaravuzu.net.0", Bytes{4}}, {"bob:2@u.zaravuzu.net.0", Bytes{}}})));
    ok(run(store->identity_write("alice@u.zaravuzu.net.0", key32(0xaa))));
    ok(run(store->put_identities_batch({{"bob@u.zaravuzu.net.0", key32(0xbb)}})));
    ok(run(store->store_prekeys_batch({{1, Bytes{0x01}}, {16777215u, Bytes{0xff}}}, false)));
    ok(run(store->store_signed_prekey(2147483648u, Bytes{0x5e})));
    ok(run(store->put_sender_key("group@g.zaravuzu.net:alice@u.zaravuzu.net.0", Bytes{9, 9})));
    ok(run(store->put_sender_keys_batch({{"group@g.zaravuzu.net:bob@u.zaravuzu.net.0", Bytes{8}}})));
    ok(run(store->commit_app_state_patch("regular", state, {}, {{Bytes(32, 1), Bytes{2}}})));
    ok(run(store->set_app_state_sync_key(Bytes{0, 1}, {.key_data = Bytes(32, 3), .fingerprint = {}, .timestamp = -5})));
  }
  auto store = open();
  EXPECT_EQ(ok(run(store->get_session("alice@u.zaravuzu.net.0"))), Bytes({1, 2, 3}));
  EXPECT_THAT(ok(run(store->get_sessions_batch({"bob@u.zaravuzu.net.0", "bob:2@u.zaravuzu.net.0", "nobody"}))),
              UnorderedElementsAre(SignalRecordEntry{"bob@u.zaravuzu.net.0", Bytes{4}},
                                   SignalRecordEntry{"bob:2@u.zaravuzu.net.0", Bytes{}}));
  EXPECT_EQ(ok(run(store->get_identity("alice@u.zaravuzu.net.0"))), key32(0xaa));
  EXPECT_EQ(ok(run(store->get_identity("bob@u.zaravuzu.net.0"))), key32(0xbb));
  EXPECT_EQ(ok(run(store->get_prekey(16777215u))), Bytes{0xff});
  EXPECT_EQ(ok(run(store->query_prekeys())), 16777215u);
  EXPECT_THAT(ok(run(store->get_signed_prekeys())), ElementsAre(PreKeyEntry{2147483648u, Bytes{0x5e}}));
  EXPECT_EQ(ok(run(store->get_sender_key("group@g.zaravuzu.net:alice@u.zaravuzu.net.0"))), Bytes({9, 9}));
  EXPECT_EQ(ok(run(store->get_sender_key("group@g.zaravuzu.net:bob@u.zaravuzu.net.0"))), Bytes{8});
  EXPECT_EQ(ok(run(store->get_app_state_version("regular"))), state);
  EXPECT_EQ(ok(run(store->get_app_state_mutation_mac("regular", Bytes(32, 1)))), Bytes{2});
  const auto key = ok(run(store->get_app_state_sync_key(Bytes{0, 1})));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->timestamp, -5);
}

TEST_F(StoreOperationsTest, EachAccountSeesAndChangesOnlyItsOwnRows) {
  auto first = open(1);
  auto second = open(2);
  ok(run(first->session_write("a@u.zaravuzu.net.0", Bytes{1})));
  ok(run(second->session_write("a@u.zaravuzu.net.0", Bytes{2})));
  ok(run(first->identity_write("a@u.zaravuzu.net.0", key32(1))));
  ok(run(first->store_prekey(3, Bytes{3}, true)));
  ok(run(first->put_sender_key("g:a", Bytes{4})));

  EXPECT_EQ(ok(run(second->get_session("a@u.zaravuzu.net.0"))), Bytes{2});
  EXPECT_EQ(ok(run(second->get_identity("a@u.zaravuzu.net.0"))), std::nullopt);
  EXPECT_EQ(ok(run(second->get_prekey(3))), std::nullopt);
  EXPECT_EQ(ok(run(second->query_prekeys())), 0u);
  EXPECT_EQ(ok(run(second->get_sender_key("g:a"))), std::nullopt);
  EXPECT_FALSE(ok(run(second->get_identities_and_sessions("b"))));

  ok(run(second->delete_sessions_batch({"a@u.zaravuzu.net.0"})));
  ok(run(second->delete_identity("a@u.zaravuzu.net.0")));
  ok(run(second->remove_prekeys_batch({3})));
  ok(run(second->delete_sender_keys_batch({"g:a"})));
  EXPECT_EQ(ok(run(first->get_session("a@u.zaravuzu.net.0"))), Bytes{1});
  EXPECT_EQ(ok(run(first->get_identity("a@u.zaravuzu.net.0"))), key32(1));
  EXPECT_EQ(ok(run(first->get_prekey(3))), Bytes{3});
  EXPECT_EQ(ok(run(first->get_sender_key("g:a"))), Bytes{4});
  EXPECT_EQ(ok(run(second->get_session("a@u.zaravuzu.net.0"))), std::nullopt);
}

TEST_F(StoreOperationsTest, AStoredIdentityKeyOfAnotherLengthFailsValidation) {
  auto store = open();
  {
    auto raw = open_keyed(file());
    exec(raw, "INSERT INTO identities (address, key, device_id) VALUES ('short@u.zaravuzu.net.0', zeroblob(31), 1)");
    exec(raw, "INSERT INTO identities (address, key, device_id) VALUES ('long@u.zaravuzu.net.0', zeroblob(33), 1)");
  }
  for (const auto& [address, length] : {std::pair{"short@u.zaravuzu.net.0", 31}, {"long@u.zaravuzu.net.0", 33}}) {
    const auto read = run(store->get_identity(address));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), StoreError::Kind::Validation);
    EXPECT_EQ(read.error().to_string(), "data validation failed: identity key for '" + std::string(address) +
                                            "' has invalid length " + std::to_string(length) + " (expected 32)");
  }
  // A later write replaces the damaged row.
  ok(run(store->identity_write("short@u.zaravuzu.net.0", key32(5))));
  EXPECT_EQ(ok(run(store->get_identity("short@u.zaravuzu.net.0"))), key32(5));
}

TEST_F(StoreOperationsTest, TheUserWideCheckMatchesExactlyTheUserFollowedByAtOrColon) {
  auto store = open();
  ok(run(store->session_write("4915:3@u.zaravuzu.net.0", Bytes{1})));
  ok(run(store->identity_write("77@u.zaravuzu.net.0", key32(1))));
  ok(run(store->session_write("12345@u.zaravuzu.net.0", Bytes{1})));
  struct Case {
    const char* user;
    bool expected;
  };
  ok(run(store->session_write("bot:1@u.zaravuzu.net.1", Bytes{1})));
  ok(run(store->identity_write("MixedCase@u.zaravuzu.net.0", key32(2))));
  for (const auto& c : {Case{"4915", true}, Case{"77", true}, Case{"1234", false}, Case{"491", false},
                        Case{"12345", true}, Case{"1234%", false}, Case{"bot", true}, Case{"BOT", false},
                        Case{"MixedCase", true}, Case{"mixedcase", false}}) {
    EXPECT_EQ(ok(run(store->get_identities_and_sessions(c.user))), c.expected) << c.user;
  }
}

TEST_F(StoreOperationsTest, UndecodableAppStateRecordsReadAsAbsentWithAWarning) {
  auto store = open();
  StoreLogCapture log;
  ok(run(store->set_app_state_sync_key(Bytes{0x01}, {.key_data = Bytes(32, 1), .fingerprint = {}, .timestamp = 0})));
  ok(run(store->set_app_state_sync_key(Bytes{0x01, 0x00}, {.key_data = Bytes(16, 1), .fingerprint = {}, .timestamp = 0})));
  {
    auto raw = open_keyed(file());
    exec(raw, "INSERT INTO app_state_versions (name, state_data, device_id) VALUES ('broken', x'', 1)");
  }
  EXPECT_EQ(ok(run(store->get_app_state_sync_key(Bytes{0x01, 0x00}))), std::nullopt);
  EXPECT_EQ(ok(run(store->get_app_state_version("broken"))), std::nullopt);
  EXPECT_EQ(ok(run(store->get_app_state_version("never"))), std::nullopt);
  // The newest-key search skips the undecodable 0x0100 and takes 0x01.
  EXPECT_EQ(ok(run(store->list_app_state_sync_keys())), Bytes{0x01});

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("app_state_sync_key blob (18 bytes) failed to decode: "
                                  "serialization/deserialization error; treating as absent, key will be re-requested"));
  EXPECT_THAT(lines[1], HasSubstr("app_state_version blob (0 bytes) failed to decode: serialization/deserialization "
                                  "error; treating the collection as never synced so it rebuilds"));
}

TEST_F(StoreOperationsTest, APatchCommitRemovesBeforeItAddsAndStampsTheNewVersion) {
  auto store = open();
  const Bytes a(32, 0xa1);
  const Bytes b(32, 0xb2);
  ok(run(store->put_app_state_mutation_macs("regular", 1, {{a, Bytes{1}}, {b, Bytes{2}}})));
  HashState state;
  state.version = 2;
  ok(run(store->commit_app_state_patch("regular", state, {a, b}, {{a, Bytes{9}}})));

  Key32 ka{};
  ka.fill(0xa1);
  Key32 kb{};
  kb.fill(0xb2);
  const auto macs = ok(run(store->get_app_state_mutation_macs("regular", {ka, kb, ka})));
  ASSERT_EQ(macs.size(), 1u);
  EXPECT_EQ(macs.at(ka), Bytes{9});
  EXPECT_EQ(ok(run(store->get_app_state_version("regular")))->version, 2u);
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT version FROM app_state_mutation_macs WHERE name = 'regular'"), 2);

  ok(run(store->clear_mutation_macs("regular")));
  EXPECT_TRUE(ok(run(store->get_app_state_mutation_macs("regular", {ka}))).empty());
  ok(run(store->delete_app_state_version("regular")));
  EXPECT_EQ(ok(run(store->get_app_state_version("regular"))), std::nullopt);
}

TEST_F(StoreOperationsTest, StampedRowsUseTheProtocolClockInWholeSeconds) {
  sqlite_store::StoreRuntime runtime;
  runtime.clock = std::make_shared<ferrule::ferrobase::support::ManualClock>(
      ferrule::ferrobase::support::Clock::SystemTimePoint(std::chrono::milliseconds(1'700'000'123'999)));
  auto store = open(1, runtime);
  ok(run(store->save_base_key("a@u.zaravuzu.net.0", "m1", Bytes{1, 2})));
  ok(run(store->save_base_key("a@u.zaravuzu.net.0", "m1", Bytes{3})));
  EXPECT_FALSE(ok(run(store->get_base_key("a@u.zaravuzu.net.0", "m1", Bytes{1, 2}))));
  EXPECT_TRUE(ok(run(store->get_base_key("a@u.zaravuzu.net.0", "m1", Bytes{3}))));
  EXPECT_FALSE(ok(run(store->get_base_key("a@u.zaravuzu.net.0", "m2", Bytes{3}))));
  ok(run(store->put_tc_token("a@u.zaravuzu.net", {.token = Bytes{7}, .token_timestamp = 5, .sender_timestamp = 6})));
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT created_at FROM base_keys"), 1'700'000'123);
  EXPECT_EQ(query_int(raw, "SELECT updated_at FROM tc_tokens"), 1'700'000'123);
  ok(run(store->delete_base_key("a@u.zaravuzu.net.0", "m1")));
  ok(run(store->delete_base_key("a@u.zaravuzu.net.0", "m1")));
  EXPECT_FALSE(ok(run(store->get_base_key("a@u.zaravuzu.net.0", "m1", Bytes{3}))));
}

TEST_F(StoreOperationsTest, LidMappingsKeepTheirFirstCreationTime) {
  auto store = open();
  {
    // lid_pn_mapping rows belong to a device row (foreign key).
    auto raw = open_keyed(file());
    ASSERT_TRUE(sqlite_store::insert_device_row(raw, sqlite_store::DeviceRow{}));
  }
  ok(run(store->put_lid_mappings({{"100", "4915", 10, "peer_lid_message", 10},
                                  {"200", "4915", 20, "usync", 30},
                                  {"100", "4916", 99, "history_sync", 15}})));
  const auto by_lid = ok(run(store->get_pn_for_lid("100")));
  ASSERT_TRUE(by_lid);
  EXPECT_EQ(*by_lid, (ferrule::ferrobase::store_backend::LidPnMappingEntry{"100", "4916", 10, "history_sync", 15}));
  const auto by_pn = ok(run(store->get_lid_for_pn("4915")));
  ASSERT_TRUE(by_pn);
  EXPECT_EQ(by_pn->lid, "200");
  EXPECT_EQ(ok(run(store->get_lid_for_pn("0000"))), std::nullopt);
}

TEST_F(StoreOperationsTest, TokensComeBackOnePerRequestedJidInRequestOrder) {
  auto store = open();
  const TcTokenEntry entry{.token = Bytes{1}, .token_timestamp = 10, .sender_timestamp = std::nullopt};
  ok(run(store->put_tc_token("a@u.zaravuzu.net", entry)));
  EXPECT_THAT(ok(run(store->get_tc_tokens({"a@u.zaravuzu.net", "b@u.zaravuzu.net", "a@u.zaravuzu.net"}))),
              ElementsAre(entry, std::nullopt, entry));
  ok(run(store->delete_tc_token("a@u.zaravuzu.net")));
  EXPECT_EQ(ok(run(store->get_tc_token("a@u.zaravuzu.net"))), std::nullopt);
}

TEST_F(StoreOperationsTest, ADeviceListRoundTripsWithItsSignedTimestamp) {
  auto store = open();
  ok(run(store->put_device_list({.user = "a@u.zaravuzu.net", .devices = {{0, 3, false}, {12, std::nullopt, true}},
                                 .timestamp = -1})));
  const auto list = ok(run(store->get_device_list("a@u.zaravuzu.net")));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->timestamp, -1);
  EXPECT_EQ(list->devices.size(), 2u);
  EXPECT_EQ(ok(run(store->get_device_lists({"a@u.zaravuzu.net", "x"}))).size(), 1u);
  ok(run(store->delete_device_list("a@u.zaravuzu.net")));
  EXPECT_EQ(ok(run(store->get_device_list("a@u.zaravuzu.net"))), std::nullopt);
}

TEST_F(StoreOperationsTest, ASentMessageCanBeReadAgainUntilItIsTaken) {
  auto store = open();
  ok(run(store->store_sent_message("g@g.zaravuzu.net", "m", Bytes{5})));
  EXPECT_EQ(ok(run(store->get_sent_message("g@g.zaravuzu.net", "m"))), Bytes{5});
  EXPECT_EQ(ok(run(store->get_sent_message("g@g.zaravuzu.net", "m"))), Bytes{5});
  EXPECT_EQ(ok(run(store->get_sent_message("g@g.zaravuzu.net", "other"))), std::nullopt);
  EXPECT_EQ(ok(run(store->take_sent_message("g@g.zaravuzu.net", "m"))), Bytes{5});
  EXPECT_EQ(ok(run(store->get_sent_message("g@g.zaravuzu.net", "m"))), std::nullopt);
}

// The record operations beyond the Signal keys go through the same runners.
TEST_F(StoreOperationsTest, MessageAndGroupRecordsRoundTripThroughTheRunners) {
  auto store = open();
  ok(run(store->store_sent_message("g@g.zaravuzu.net", "m", Bytes{5})));
  EXPECT_EQ(ok(run(store->take_sent_message("g@g.zaravuzu.net", "m"))), Bytes{5});
  EXPECT_EQ(ok(run(store->take_sent_message("g@g.zaravuzu.net", "m"))), std::nullopt);

  ok(run(store->store_pending_inbound_batch({{"c", "s", "1", Bytes{1}}, {"c", "s", "2", Bytes{2}}})));
  EXPECT_EQ(ok(run(store->get_pending_inbound("c", "s", "2"))), Bytes{2});
  ok(run(store->delete_pending_inbound_batch({{"c", "s", "1"}, {"c", "s", "2"}})));
  EXPECT_EQ(ok(run(store->get_pending_inbound("c", "s", "1"))), std::nullopt);

  ok(run(store->put_msg_secret("c", "s", "m", key32(4))));
  EXPECT_EQ(ok(run(store->get_msg_secret("c", "s", "m"))), Bytes(32, 4));

  ok(run(store->put_group_metadata("g@g.zaravuzu.net", Bytes{7})));
  EXPECT_EQ(ok(run(store->get_group_metadata("g@g.zaravuzu.net"))), Bytes{7});
  ok(run(store->delete_group_metadata("g@g.zaravuzu.net")));
  EXPECT_EQ(ok(run(store->get_group_metadata("g@g.zaravuzu.net"))), std::nullopt);

  ok(run(store->set_sender_key_status("g@g.zaravuzu.net", {{"a:1@u.zaravuzu.net", true}, {"b@u.zaravuzu.net", false}})));
  EXPECT_EQ(ok(run(store->get_sender_key_devices("g@g.zaravuzu.net"))).size(), 2u);
  ok(run(store->delete_sender_key_device_rows({"a:1@u.zaravuzu.net"})));
  EXPECT_THAT(ok(run(store->get_sender_key_devices("g@g.zaravuzu.net"))),
              ElementsAre(ferrule::ferrobase::store_backend::SenderKeyDeviceStatus{"b@u.zaravuzu.net", false}));
  ok(run(store->clear_all_sender_key_devices()));
  EXPECT_TRUE(ok(run(store->get_sender_key_devices("g@g.zaravuzu.net"))).empty());
}

// Many tasks on several runtime threads write at once; every write lands and
// nothing deadlocks. Bounded: the whole run must end within the limit.
class ConcurrentWritersTest : public ::testing::TestWithParam<std::uint32_t> {};

asio::awaitable<void> writer(std::shared_ptr<SqliteStore> store, int task, int rounds, std::atomic<int>* failures) {
  // Arguments are built as named locals: GCC 12 mishandles non-trivial
  // temporaries inside an await expression.
  for (int round = 0; round < rounds; ++round) {
    const auto tag = std::to_string(task) + "-" + std::to_string(round);
    const auto id = static_cast<std::uint32_t>(task * 1000 + round);
    const Bytes record{static_cast<std::uint8_t>(round)};
    std::vector<ferrule::ferrobase::store_backend::IdentityEntry> identities;
    identities.push_back({"i" + tag, key32(static_cast<std::uint8_t>(task))});
    identities.push_back({"j" + tag, key32(1)});
    std::vector<PreKeyEntry> prekeys;
    prekeys.push_back({id, Bytes{1}});
    std::vector<SignalRecordEntry> sender_keys;
    sender_keys.push_back({"k" + tag, Bytes{2}});

    auto session = store->session_write("s" + tag, record);
    bool good = (co_await std::move(session)).has_value();
    auto identity = store->put_identities_batch(std::move(identities));
    good &= (co_await std::move(identity)).has_value();
    auto prekey = store->store_prekeys_batch(std::move(prekeys), false);
    good &= (co_await std::move(prekey)).has_value();
    auto sender_key = store->put_sender_keys_batch(std::move(sender_keys));
    good &= (co_await std::move(sender_key)).has_value();
    auto reading = store->get_session("s" + tag);
    const auto read = co_await std::move(reading);
    good &= read && *read && (**read == record);
    if (!good) ++*failures;
  }
}

TEST_P(ConcurrentWritersTest, NoWriteIsLostAndNothingDeadlocks) {
  constexpr int kTasks = 48;
  constexpr int kRounds = 15;
  TempDir folder;
  asio::io_context io;
  auto config = file_config(folder.path() / "session.db");
  config.write_pool_size = GetParam();
  auto store = open_store(io, config);
  ASSERT_TRUE(store);

  std::atomic<int> failures = 0;
  for (int task = 0; task < kTasks; ++task) {
    asio::co_spawn(io, writer(store, task, kRounds, &failures), ferrule::ferrobase::support::log_stray_exception{"writer"});
  }
  io.restart();
  auto finished = std::async(std::launch::async, [&io] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
    for (auto& thread : threads) thread.join();
  });
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "writers deadlocked";
  EXPECT_EQ(failures, 0);

  auto raw = open_keyed(folder.path() / "session.db");
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM sessions"), kTasks * kRounds);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM identities"), 2 * kTasks * kRounds);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM prekeys"), kTasks * kRounds);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM sender_keys"), kTasks * kRounds);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, ConcurrentWritersTest, ::testing::Values(1u, 3u));

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
