// own_account_fixture.h - a client over a real SQLCipher store, Signal cache
// and device record (own phone number 4915100000001, own LID 700000000001),
// driven on one io_context with a manual clock; and message records from own
// devices, from peers and forged ones.
#ifndef FERRULE_SRC_MESSAGE_SPECIAL_TESTS_OWN_ACCOUNT_FIXTURE_H
#define FERRULE_SRC_MESSAGE_SPECIAL_TESTS_OWN_ACCOUNT_FIXTURE_H

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::message::special::test {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

inline constexpr const char* kOwnPnUser = "4915100000001";
inline constexpr const char* kOwnLidUser = "700000000001";
inline constexpr const char* kPeerUser = "4915112345678";

/// `user` on `server`, device `device`.
inline Jid oa_jid(const std::string& user, JidServer server, std::uint16_t device = 0) {
  Jid jid = Jid::with_user_server(user, server);
  jid.device = device;
  return jid;
}

/// A direct message record from `sender` (chat: the sender's bare JID, or
/// the peer for an own message), with the own-account flag as given.
inline std::shared_ptr<MessageInfo> oa_info(const Jid& sender, bool from_me, const std::string& id = "3EB0AA01") {
  auto info = std::make_shared<MessageInfo>();
  info->source.sender = sender;
  info->source.chat = from_me ? oa_jid(kPeerUser, JidServer::Pn) : sender.to_bare();
  info->source.is_from_me = from_me;
  info->id = id;
  return info;
}

/// The real store, whose pending-inbound reads can be made to fail.
class OaStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;
  ferrule::ferrobase::store_backend::StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>>
  get_pending_inbound(std::string chat, std::string sender, std::string id) override {
    ++pending_reads;
    if (fail_pending_reads) {
      co_return std::unexpected(ferrule::ferrobase::store_backend::StoreError::validation("disk unreadable"));
    }
    auto reading = ForwardingStoreBackend::get_pending_inbound(std::move(chat), std::move(sender), std::move(id));
    co_return co_await std::move(reading);
  }
  bool fail_pending_reads = false;
  int pending_reads = 0;
};

class OwnAccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
    config.path = (folder_.path() / "session.db").string();
    ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x51 + i);
    config.key = key;
    auto opened = testkit::support::run_task(
        io_, ferrule::storages::sqlite_storage::sqlite_store::SqliteStore::open(config, {.own_blocking_threads = 1}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    backend_ = std::make_shared<OaStore>(store_);
    ferrule::ferrobase::libsignal::core::ChaChaRandom random(std::array<std::uint8_t, 32>{5, 5, 5});
    auto device = ferrule::ferrobase::store::device::Device::create(random, clock_);
    device.pn = oa_jid(kOwnPnUser, JidServer::Pn);
    device.lid = oa_jid(kOwnLidUser, JidServer::Lid);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = ferrule::client::Client::create({.runtime = runtime_,
                                               .id_prefix_bytes = std::array<std::uint8_t, 2>{7, 7},
                                               .events = bus_,
                                               .persistence = persistence_,
                                               .store = backend_,
                                               .signal_cache = cache_});
    client_->begin_run();
  }
  void TearDown() override {
    if (client_) client_->disconnect();
    settle();
    client_.reset();
    persistence_.reset();
    backend_.reset();
    store_.reset();
    pool_.join();
  }

  /// Runs everything that is ready on the test's context.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }
  /// Runs the context until `done` holds (store work finishes on the
  /// store's own thread); fails the test past the safety limit.
  template <class Predicate>
  void pump_until(Predicate done) {
    const auto limit = std::chrono::steady_clock::now() + testkit::support::kTaskSafetyLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the awaited state never came";
        return;
      }
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
  }
  template <class T>
  T run(ferrule::ferrobase::support::Task<T> task) {
    return testkit::support::run_task(io_, std::move(task));
  }
  void run(ferrule::ferrobase::support::Task<void> task) { testkit::support::run_task(io_, std::move(task)); }
  void advance(ferrule::ferrobase::support::Clock::Duration duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  [[nodiscard]] Jid own_device(std::uint16_t device = 3) const { return oa_jid(kOwnLidUser, JidServer::Lid, device); }
  [[nodiscard]] Jid own_pn_device(std::uint16_t device = 3) const { return oa_jid(kOwnPnUser, JidServer::Pn, device); }
  [[nodiscard]] Jid peer_device(std::uint16_t device = 1) const { return oa_jid(kPeerUser, JidServer::Pn, device); }

  testkit::support::TempDir folder_{"orvo-own-account"};
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> store_;
  std::shared_ptr<OaStore> backend_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache_ = ferrule::ferrobase::store::SignalCache::create();
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::client::Client> client_;
};

}  // namespace ferrule::message::special::test

#endif  // FERRULE_SRC_MESSAGE_SPECIAL_TESTS_OWN_ACCOUNT_FIXTURE_H
