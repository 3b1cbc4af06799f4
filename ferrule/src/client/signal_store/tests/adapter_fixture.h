// adapter_fixture.h - what the tests of the Signal store adapter (and of
// the decryption built on it) share: a real SQLCipher store behind a
// backend that counts calls and can fail or hold some of them, the
// client's device record in a persistence manager, the Signal cache, the
// adapter over both, and a fake peer device with real Signal stores that
// starts sessions from the client's published keys.
#ifndef FERRULE_SRC_CLIENT_SIGNAL_STORE_TESTS_ADAPTER_FIXTURE_H
#define FERRULE_SRC_CLIENT_SIGNAL_STORE_TESTS_ADAPTER_FIXTURE_H

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::client::signal_store::testing {

namespace store_backend = ferrule::ferrobase::store_backend;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::libsignal::protocol::PreKeyBundle;
using ferrule::ferrobase::store::device::Device;
using ferrule::ferrobase::store::testing::Gate;
using store_backend::StoreError;
using store_backend::StoreTask;

/// The real store with a log of the calls the adapter makes, optional
/// failures of session reads and a gate that holds batch session reads.
class CountingBackend final : public store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;

  StoreTask<std::optional<Bytes>> get_session(std::string address) override {
    note("get_session");
    if (fail_sessions) co_return std::unexpected(StoreError::validation("session read refused"));
    co_return co_await ForwardingStoreBackend::get_session(std::move(address));
  }
  StoreTask<std::vector<store_backend::SignalRecordEntry>> get_sessions_batch(
      std::vector<std::string> addresses) override {
    note("get_sessions_batch");
    if (hold_batch_reads) co_await batch_gate.pass();
    co_return co_await ForwardingStoreBackend::get_sessions_batch(std::move(addresses));
  }
  StoreTask<void> store_prekey(std::uint32_t id, Bytes record, bool uploaded) override {
    note("store_prekey");
    {
      std::lock_guard g(mutex_);
      uploaded_flags[id] = uploaded;
    }
    co_return co_await ForwardingStoreBackend::store_prekey(id, std::move(record), uploaded);
  }
  StoreTask<std::optional<Bytes>> get_signed_prekey(std::uint32_t id) override {
    note("get_signed_prekey");
    co_return co_await ForwardingStoreBackend::get_signed_prekey(id);
  }
  StoreTask<void> store_signed_prekey(std::uint32_t id, Bytes record) override {
    note("store_signed_prekey");
    co_return co_await ForwardingStoreBackend::store_signed_prekey(id, std::move(record));
  }
  [[nodiscard]] int count(const std::string& op) {
    std::lock_guard g(mutex_);
    return calls_[op];
  }
  void reset_counts() {
    std::lock_guard g(mutex_);
    calls_.clear();
  }

  std::atomic<bool> fail_sessions{false};
  std::atomic<bool> hold_batch_reads{false};
  Gate batch_gate;
  std::map<std::uint32_t, bool> uploaded_flags;

 private:
  void note(const std::string& op) {
    std::lock_guard g(mutex_);
    ++calls_[op];
  }
  std::mutex mutex_;
  std::map<std::string, int> calls_;
};

/// The client's side: device record, store, cache and adapter, driven on
/// one io_context. The clock's wall time stamps signed pre-key records.
class AdapterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
    config.path = (folder_ / "session.db").string();
    ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x41 + i);
    config.key = key;
    auto opened = testkit::support::run_task(
        io_, ferrule::storages::sqlite_storage::sqlite_store::SqliteStore::open(config, {.own_blocking_threads = 1}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    sqlite_ = *opened;
    backend_ = std::make_shared<CountingBackend>(sqlite_);
    ferrule::ferrobase::libsignal::core::ChaChaRandom random(std::array<std::uint8_t, 32>{7, 7, 7});
    Device device = Device::create(random, clock_);
    device.pn = own_device_jid(JidServer::Pn);
    device.lid = own_device_jid(JidServer::Lid);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        backend_, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    cache_ = ferrule::ferrobase::store::SignalCache::create();
    adapter_ = std::make_unique<SignalStoreAdapter>(persistence_, cache_);
  }
  void TearDown() override {
    adapter_.reset();
    persistence_.reset();
    backend_.reset();
    sqlite_.reset();
    pool_.join();
  }

  template <class T>
  T run(ferrule::ferrobase::support::Task<T> task) {
    return testkit::support::run_task(io_, std::move(task));
  }
  void run(ferrule::ferrobase::support::Task<void> task) { testkit::support::run_task(io_, std::move(task)); }

  static Jid own_device_jid(JidServer server) {
    return Jid::with_user_server(server == JidServer::Lid ? "800700600" : "15559990000", server).with_device(4);
  }

  /// A one-time pre-key stored through the adapter under `id`; its public key.
  ferrule::ferrobase::libsignal::core::PublicKey32 add_one_time_pre_key(std::uint32_t id) {
    const auto pair = ferrule::ferrobase::libsignal::store::KeyPair::generate(prekey_random_);
    auto saved = run(adapter_->save_pre_key(id, ferrule::ferrobase::libsignal::store::PreKeyRecord::create(id, pair)));
    EXPECT_TRUE(saved) << saved.error().message();
    return pair.public_key;
  }

  /// The bundle the server would hand out for the client's device.
  PreKeyBundle client_bundle(std::optional<std::uint32_t> one_time_id) {
    const auto device = persistence_->device_snapshot();
    PreKeyBundle bundle;
    bundle.registration_id = device->registration_id;
    if (one_time_id) {
      bundle.pre_key_id = one_time_id;
      bundle.pre_key_public = add_one_time_pre_key(*one_time_id);
    }
    bundle.signed_pre_key_id = device->signed_pre_key_id;
    bundle.signed_pre_key_public = device->signed_pre_key.public_key;
    bundle.signed_pre_key_signature = device->signed_pre_key_signature;
    bundle.identity_key = device->identity_key.public_key;
    return bundle;
  }

  /// A fake peer account whose device 0 uses keys drawn from `seed`.
  static std::unique_ptr<testkit::localservice::PeerAccount> make_peer(std::string_view seed,
                                                                       std::uint64_t phone = 15550001111) {
    return testkit::localservice::PeerAccount::create(testkit::localservice::KeySource::from_seed(seed), phone,
                                                      {.devices = {0}, .one_time_pre_keys = 2});
  }

  testkit::support::TempDir folder_{"orvo-signal-store"};
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> sqlite_;
  std::shared_ptr<CountingBackend> backend_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache_;
  std::unique_ptr<SignalStoreAdapter> adapter_;
  ferrule::ferrobase::libsignal::core::ChaChaRandom prekey_random_{std::array<std::uint8_t, 32>{9, 9}};
};

}  // namespace ferrule::client::signal_store::testing

#endif  // FERRULE_SRC_CLIENT_SIGNAL_STORE_TESTS_ADAPTER_FIXTURE_H
