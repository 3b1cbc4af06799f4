// mapping_fixture.h - a mapping over a real encrypted store file (behind a
// store that refuses chosen operations), a Signal cache, a device topology,
// in-memory pair caches and a manual wall clock.
#ifndef FERRULE_SRC_CLIENT_LID_PN_TESTS_MAPPING_FIXTURE_H
#define FERRULE_SRC_CLIENT_LID_PN_TESTS_MAPPING_FIXTURE_H

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/client/lid_pn/tests/refusing_store.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::client::lid_pn::testing {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store::SessionRecord;
using ferrule::storages::sqlite_storage::testing::TempDir;
using testkit::support::run_task;

/// A session record told apart by `tag` (its root key's bytes).
inline SessionRecord make_record(std::uint8_t tag) {
  ferrule::ferrobase::libsignal::core::Key32 root;
  root.bytes.fill(tag);
  ferrule::ferrobase::libsignal::core::PublicKey32 key{};
  key.fill(tag);
  SessionRecord r;
  r.install_new_state(ferrule::ferrobase::libsignal::protocol::state::SessionState::create(3, key, key, root, key));
  return r;
}

inline Key32 identity_key(std::uint8_t tag) {
  Key32 key{};
  key.fill(tag);
  return key;
}

inline Jid jid_of(std::string_view user, JidServer server, std::uint16_t device = 0) {
  Jid jid;
  jid.user = ferrule::ferrobase::binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

/// The Signal address text of one device of a user.
inline std::string address(std::string_view user, JidServer server, std::uint16_t device) {
  return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(jid_of(user, server, device)).text());
}

/// A finished flag read (the fixture's LID-addressing switch).
inline ferrule::ferrobase::support::Task<bool> fixture_flag(bool value) { co_return value; }

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ferrule::storages::sqlite_storage::testing::open_store(
        io, ferrule::storages::sqlite_storage::testing::file_config(dir / "store.db"));
    ASSERT_TRUE(opened);
    {
      // The account's device row, which the mapping rows refer to.
      auto raw = ferrule::storages::sqlite_storage::testing::open_keyed(dir / "store.db");
      ferrule::storages::sqlite_storage::testing::exec(
          raw,
          "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
          "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES "
          "(1, '', '', 1, X'', X'', X'', 1, X'', X'')");
    }
    store = std::make_shared<RefusingStore>(opened);
    LidPnDeps deps;
    deps.pairs = ferrule::cache::new_lid_pn_caches({}, nullptr);
    deps.store = store;
    deps.signal_cache = signal;
    deps.topology = topology;
    deps.clock = clock;
    deps.start_reconcile = [this](std::vector<std::string> phones) {
      // The reconcile asks the server: the mapping lock must be free by now.
      reconcile_with_lock_free.push_back(mapping->lock().try_lock().has_value());
      reconciles.push_back(std::move(phones));
    };
    deps.spawn = [this](ferrule::ferrobase::support::Task<void> task, std::string_view name) {
      spawned.push_back(std::move(task));
      spawned_names.emplace_back(name);
    };
    deps.query_lids = [this](std::vector<Jid> phones)
        -> ferrule::ferrobase::support::Task<std::expected<std::vector<LidPnPair>, std::string>> {
      return answer_lid_query(std::move(phones));
    };
    deps.is_own_jid = [this](const Jid& jid) {
      return (jid.server == own_pn.server && jid.user == own_pn.user) ||
             (jid.server == own_lid.server && jid.user == own_lid.user);
    };
    deps.connection_generation = [this] { return generation; };
    deps.lid_addressing = [this] { return fixture_flag(lid_addressing); };
    mapping = std::make_shared<LidPnMapping>(std::move(deps));
  }

  /// The same mapping setup without the reconcile hook: refused claims are
  /// reconciled by the mapping's own background task.
  void use_own_reconcile() {
    LidPnDeps deps = mapping->deps();
    deps.start_reconcile = nullptr;
    mapping = std::make_shared<LidPnMapping>(std::move(deps));
  }

  /// Runs the spawned background tasks in order, also those they spawn.
  void run_spawned() {
    while (!spawned.empty()) {
      auto task = std::move(spawned.front());
      spawned.erase(spawned.begin());
      run(std::move(task));
    }
  }

  /// The fake usync LID query: waits while `query_gate` is held, then gives
  /// `lid_answer` (or `lid_query_error` when set).
  ferrule::ferrobase::support::Task<std::expected<std::vector<LidPnPair>, std::string>> answer_lid_query(
      std::vector<Jid> phones) {
    lid_queries.push_back(std::move(phones));
    {
      auto passing = co_await query_gate.lock();
    }
    if (lid_query_error) co_return std::unexpected(*lid_query_error);
    co_return lid_answer;
  }

  template <class T>
  T run(ferrule::ferrobase::support::Task<T> task) {
    return run_task(io, std::move(task));
  }
  void run(ferrule::ferrobase::support::Task<void> task) { run_task(io, std::move(task)); }

  void add(const std::string& lid, const std::string& phone, LearningSource source = LearningSource::Usync) {
    auto added = run(mapping->add_mapping(lid, phone, source));
    ASSERT_TRUE(added) << added.error().message();
  }
  std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry> row(const std::string& lid) {
    auto read = run(store->get_pn_for_lid(lid));
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }
  std::shared_ptr<const LidPnEntry> by_lid(const std::string& lid) { return run(mapping->deps().pairs->by_lid().get(lid)); }
  std::shared_ptr<const LidPnEntry> by_pn(const std::string& phone) { return run(mapping->deps().pairs->by_pn().get(phone)); }

  /// The stored session's tag at `addr`, or -1 when none is stored.
  int stored_session_tag(const std::string& addr) {
    auto bytes = run(store->get_session(addr));
    EXPECT_TRUE(bytes);
    if (!bytes || !*bytes) return -1;
    auto record = SessionRecord::from_stored(**bytes, std::nullopt);
    EXPECT_TRUE(record);
    if (!record) return -1;
    return record->current()->root_key().value()[0];
  }
  /// The stored identity's tag at `addr`, or -1 when none is stored.
  int stored_identity_tag(const std::string& addr) {
    auto key = run(store->get_identity(addr));
    EXPECT_TRUE(key);
    return key && *key ? (**key)[0] : -1;
  }
  void store_session(const std::string& addr, std::uint8_t tag) {
    ASSERT_TRUE(run(store->session_write(addr, make_record(tag).to_stored(std::nullopt))));
  }
  void store_identity(const std::string& addr, std::uint8_t tag) {
    ASSERT_TRUE(run(store->identity_write(addr, identity_key(tag))));
  }
  ferrule::ferrobase::store_backend::DeviceList device_list(const std::string& user, std::size_t devices,
                                                            std::int64_t timestamp = 1'700'000'000) {
    ferrule::ferrobase::store_backend::DeviceList list;
    list.user = user;
    for (std::size_t i = 0; i < devices; ++i) {
      list.devices.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i + 10), i == 2});
    }
    list.timestamp = timestamp;
    list.phash = "2:abc";
    list.raw_id = 77;
    return list;
  }

  [[nodiscard]] std::int64_t now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count();
  }

  boost::asio::io_context io;
  TempDir dir;
  std::shared_ptr<RefusingStore> store;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> signal = ferrule::ferrobase::store::SignalCache::create();
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> clock =
      std::make_shared<ferrule::ferrobase::support::ManualClock>();
  std::shared_ptr<device_topology::DeviceTopology> topology = std::make_shared<device_topology::DeviceTopology>(
      ferrule::cache::new_device_list_cache(ferrule::cache::kDefaultDeviceListLimit, nullptr));
  std::vector<ferrule::ferrobase::support::Task<void>> spawned;
  std::vector<std::string> spawned_names;
  std::vector<std::vector<Jid>> lid_queries;
  std::vector<LidPnPair> lid_answer;
  std::optional<std::string> lid_query_error;
  ferrule::ferrobase::support::AsyncMutex query_gate;
  Jid own_pn = jid_of("15550001", JidServer::Pn);
  Jid own_lid = jid_of("900001", JidServer::Lid);
  std::uint64_t generation = 1;
  bool lid_addressing = false;
  std::vector<std::vector<std::string>> reconciles;
  std::vector<bool> reconcile_with_lock_free;
  std::shared_ptr<LidPnMapping> mapping;
};

}  // namespace ferrule::client::lid_pn::testing

#endif  // FERRULE_SRC_CLIENT_LID_PN_TESTS_MAPPING_FIXTURE_H
