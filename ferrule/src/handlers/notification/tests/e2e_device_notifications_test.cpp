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
#include "ferrule/src/client/tests/wired_client_fixture.h"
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

class E2eEncryptNotificationTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-encrypt-notification"});
    local::install_key_server_rules(*service_, keys_);
    open_stored_client();
    run(persistence_->modify_device(device::SetPn{*Jid::parse("15550004321:9@u.zaravuzu.net")}));
    run(persistence_->modify_device(device::SetServerHasPrekeys{true}));
    auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*caches, {});
    ASSERT_TRUE(client_->install_caches(caches));
    auto services = std::make_shared<ferrule::client::lifecycle::ClientServices>(
        ferrule::client::device_registry::make_registry_context(nullptr, store_, caches->device_lists, caches->lid_pn, {}));
    services->set_wanted_pre_key_count(30);
    ASSERT_TRUE(client_->install_lifecycle_services(std::move(services)));

    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
    client_->offline_sync_done().store(true);
  }

  /// Notifications go to the dispatcher, one task each; everything else
  /// to the client's waiters.
  void route(std::shared_ptr<const Node> node) override {
    if (node->tag.view() == "notification") {
      client_->runtime()->spawn(dispatch_notification(client_, std::move(node)), "notification");
      return;
    }
    static_cast<void>(client_->deliver_response(std::move(node)));
  }

  std::string address(std::string_view jid) {
    return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(*Jid::parse(jid)).text());
  }

  std::shared_ptr<local::KeyServer> keys_ = std::make_shared<local::KeyServer>();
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
