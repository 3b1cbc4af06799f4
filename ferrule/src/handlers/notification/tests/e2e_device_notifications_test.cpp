// End-to-end: "encrypt" notifications pushed by the local test service to
// a logged-in client over a real connection. Three low-stock notifications
// in a row cause one pre-key upload (the others find it done); an identity
// change resets the contact's stored identity; a "devices" removal patches
// the contact's stored device list.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/lifecycle/client_services.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/handlers/notification/notification_dispatch.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/key_server.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::handlers::notification::e2e {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using testkit::localservice::e2e::WireClient;
using ::testing::HasSubstr;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;

Node en_encrypt(const char* id, std::string from, std::vector<Node> children) {
  return NodeBuilder("notification")
      .attr_string("id", id)
      .attr("type", "encrypt")
      .attr_string("from", std::move(from))
      .children(std::move(children))
      .build();
}

class E2eEncryptNotificationTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-encrypt-notification"});
    local::install_key_server_rules(*service_, keys_);
    store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    auto opened = run(ferrule::store::persistence_manager::PersistenceManager::open(
        store_, std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)));
    ASSERT_TRUE(opened);
    persistence_ = *opened;
    run(persistence_->modify_device(device::SetPn{*Jid::parse("15550004321:9@u.zaravuzu.net")}));
    run(persistence_->modify_device(device::SetServerHasPrekeys{true}));
    client_ = Client::create({.runtime = runtime_,
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create(),
                              .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*caches, {});
    ASSERT_TRUE(client_->install_caches(caches));
    auto services = std::make_shared<ferrule::client::lifecycle::ClientServices>(
        ferrule::client::device_registry::make_registry_context(nullptr, store_, caches->device_lists, caches->lid_pn, {}));
    services->set_wanted_pre_key_count(30);
    ASSERT_TRUE(client_->install_lifecycle_services(std::move(services)));

    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_, login_payload(),
                                           anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(1);
    client_->begin_run();
    client_->attach_connection(std::make_shared<ferrule::client::test::WireSink>(wire_.get()));
    client_->set_connected(true);
    client_->set_logged_in(true);
    client_->offline_sync_done().store(true);
    asio::co_spawn(io_, read_loop(wire_.get(), client_, reader_ended_),
                   ferrule::ferrobase::support::log_stray_exception{"e2e encrypt notification reader"});
  }

  void TearDown() override {
    if (client_) client_->disconnect();
    if (wire_) {
      run(wire_->disconnect());
      run([](std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> ended) -> Task<void> {
        co_await ended->cancelled();
      }(reader_ended_));
    }
    settle();
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Notifications go to the dispatcher, one task each; everything else
  /// to the client's waiters.
  static Task<void> read_loop(WireClient* wire, std::shared_ptr<Client> client,
                              std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> ended) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        ended->cancel();
        co_return;
      }
      auto shared = std::make_shared<const Node>(std::move(*node));
      if (shared->tag.view() == "notification") {
        client->runtime()->spawn(dispatch_notification(client, std::move(shared)), "notification");
        continue;
      }
      static_cast<void>(client->deliver_response(std::move(shared)));
    }
  }

  std::string address(std::string_view jid) {
    return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(*Jid::parse(jid)).text());
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  testkit::support::TempDir dir_;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<local::KeyServer> keys_ = std::make_shared<local::KeyServer>();
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> reader_ended_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
};

TEST_F(E2eEncryptNotificationTest, ThreeLowStockNotificationsCauseOneUpload) {
  testkit::support::LogCapture log("ferrule::handlers::notification::device");
  ferrule::ferrobase::support::logger_for("ferrule::handlers::notification::device")->set_level(spdlog::level::debug);
  local::Script three;
  for (const char* id : {"e-1", "e-2", "e-3"}) {
    three.send(en_encrypt(id, "u.zaravuzu.net", {NodeBuilder("count").attr("value", "4").build()}));
  }
  ASSERT_TRUE(service_->push(std::move(three)));
  spin_until([&] { return keys_->uploads() >= 1 && persistence_->device_snapshot()->server_has_prekeys; });
  settle();
  spin_until([&] {
    std::size_t skipped = 0;
    for (const auto& line : log.lines()) skipped += line.find("already completed by another task") != std::string::npos;
    return skipped == 2;
  });
  EXPECT_EQ(keys_->uploads(), 1u);
  EXPECT_EQ(keys_->pre_keys().size(), 30u);
  EXPECT_TRUE(persistence_->device_snapshot()->server_has_prekeys);
}

TEST_F(E2eEncryptNotificationTest, AnIdentityChangeResetsTheContactsIdentity) {
  const std::string contact = "15550007777@u.zaravuzu.net";
  run(client_->signal_cache()->put_identity(address(contact), ferrule::ferrobase::binary::Bytes(32, 0x42)));
  ASSERT_TRUE(service_->push(local::Script().send(en_encrypt("e-9", contact, {NodeBuilder("identity").build()}))));
  spin_until([&] {
    auto got = run(client_->signal_cache()->get_identity(*store_, address(contact)));
    return got && !*got;
  });
  auto got = run(client_->signal_cache()->get_identity(*store_, address(contact)));
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(E2eEncryptNotificationTest, ADevicesRemovalPatchesTheStoredList) {
  ferrule::ferrobase::store_backend::DeviceList list;
  list.user = "15550006666";
  list.devices = {{.device_id = 0}, {.device_id = 2, .key_index = 2}, {.device_id = 3, .key_index = 3}};
  list.raw_id = 1;
  ASSERT_TRUE(run(store_->update_device_lists({list})));
  auto removal = NodeBuilder("notification")
                     .attr("id", "d-1")
                     .attr("type", "devices")
                     .attr("from", "15550006666@u.zaravuzu.net")
                     .children({NodeBuilder("remove")
                                    .children({NodeBuilder("key-index-list").attr("ts", "1700000000").build(),
                                               NodeBuilder("device").attr("jid", "15550006666:3@u.zaravuzu.net").build()})
                                    .build()})
                     .build();
  ASSERT_TRUE(service_->push(local::Script().send(std::move(removal))));
  const auto ids = [&] {
    std::vector<std::uint16_t> found;
    auto read = run(store_->get_device_list("15550006666"));
    if (read && *read) {
      for (const auto& device : (*read)->devices) found.push_back(device.device_id);
    }
    return found;
  };
  spin_until([&] { return ids().size() == 2; });
  EXPECT_EQ(ids(), (std::vector<std::uint16_t>{0, 2}));
}

}  // namespace
}  // namespace ferrule::handlers::notification::e2e
