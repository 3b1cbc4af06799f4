// wired_client_fixture.h - a client attached to a logged-in connection of
// the local test service (test use): its writes go over a real wire, and
// every stanza the wire reads is handed to route() (by default the client's
// waiters of answers). The device record lives in memory (attach_client) or
// in a SQLCipher store in a temporary folder (open_stored_client, then
// attach_wire).
//
//   class MyTest : public WiredClientFixture {
//     void SetUp() override {
//       start_service({.seed = "my-test"});
//       ... rules, peers ...
//       attach_client(device_with_pn("15550004321:9@u.zaravuzu.net"));
//     }
//   };
#ifndef FERRULE_SRC_CLIENT_TESTS_WIRED_CLIENT_FIXTURE_H
#define FERRULE_SRC_CLIENT_TESTS_WIRED_CLIENT_FIXTURE_H

#include <memory>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::client::test {

class WiredClientFixture : public testkit::localservice::e2e::ServiceFixture {
 protected:
  using WireClient = testkit::localservice::e2e::WireClient;
  using CancelToken = ferrule::ferrobase::runtime::CancelToken;

  /// A device record of the phone-number device `pn`.
  [[nodiscard]] static ferrule::ferrobase::store::device::Device device_with_pn(std::string_view pn) {
    ferrule::ferrobase::store::device::Device device;
    device.pn = *ferrule::ferrobase::binary::Jid::parse(pn);
    return device;
  }

  /// Builds the client over `device` (in memory) and attaches a wire.
  void attach_client(ferrule::ferrobase::store::device::Device device) {
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device), shared_clock());
    client_ = Client::create({.runtime = runtime_, .persistence = persistence_, .clock = mutable_clock()});
    attach_wire();
  }

  /// Opens a SQLCipher store in a temporary folder with a fresh device
  /// record, and builds the client over it with a Signal cache. The caller
  /// may adjust the record, then calls attach_wire().
  void open_stored_client() {
    store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(store_dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    auto opened = run(ferrule::store::persistence_manager::PersistenceManager::open(store_, shared_clock()));
    ASSERT_TRUE(opened);
    persistence_ = *opened;
    client_ = Client::create({.runtime = runtime_,
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create(),
                              .clock = mutable_clock()});
  }

  /// Logs a wire in to the started service, attaches it to `client_` and
  /// starts the reader.
  void attach_wire() {
    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_,
                                           login_payload(), anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(1);
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    boost::asio::co_spawn(io_, read_loop(this, wire_.get(), client_, reader_ended_),
                          ferrule::ferrobase::support::log_stray_exception{"wired client reader"});
  }

  /// Where the reader hands each stanza: the client's waiters of answers.
  virtual void route(std::shared_ptr<const ferrule::ferrobase::binary::Node> node) {
    static_cast<void>(client_->deliver_response(std::move(node)));
  }

  void TearDown() override {
    if (client_) client_->disconnect();
    if (wire_) {
      run(wire_->disconnect());
      run([](std::shared_ptr<CancelToken> ended) -> ferrule::ferrobase::support::Task<void> {
        co_await ended->cancelled();
      }(reader_ended_));
    }
    settle();
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Reads until the wire closes; the fixture outlives it (TearDown waits
  /// for `ended`).
  static ferrule::ferrobase::support::Task<void> read_loop(WiredClientFixture* self, WireClient* wire,
                                                           std::shared_ptr<Client> client,
                                                           std::shared_ptr<CancelToken> ended) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        ended->cancel();
        co_return;
      }
      self->route(std::make_shared<const ferrule::ferrobase::binary::Node>(std::move(*node)));
    }
  }

  [[nodiscard]] std::shared_ptr<const ferrule::ferrobase::support::Clock> shared_clock() {
    return {std::shared_ptr<void>(), &clock_};
  }
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::support::Clock> mutable_clock() {
    return {std::shared_ptr<void>(), &clock_};
  }

  boost::asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  testkit::support::TempDir store_dir_;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<CancelToken> reader_ended_ = std::make_shared<CancelToken>(io_.get_executor());
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_WIRED_CLIENT_FIXTURE_H
