// End-to-end: the post-login tasks and the <ib> handler's tasks over a real
// connection to the local test service (WebSocket, Noise, the node codec),
// with the service's and the client's time on one manual clock.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/fetch_props.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/client/lifecycle/post_login.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/ib/ib_handler.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::handlers::ib::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::client::Client;
using ferrule::client::ClientError;
using ferrule::client::FrameSink;
using ferrule::client::SharedBytes;
using ferrule::client::lifecycle::LifecycleServices;
using ferrule::client::lifecycle::test::ConnectedCounter;
using ferrule::client::lifecycle::test::DebugLog;
using ferrule::client::lifecycle::test::DeviceSaveStore;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::store::ab_props::PropertyMap;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
using testkit::localservice::e2e::WireClient;
using ::testing::Contains;
namespace stanzas = testkit::localservice::stanzas;
using ferrule::client::test::WireSink;

Node prop(std::string code, std::string value) {
  return NodeBuilder("prop").attr("config_code", code).attr("config_value", value).build();
}

class E2eLifecycleTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-lifecycle"});
    (void)bus_->subscribe(connected_, ferrule::events::InterestMask::all());
    run(props_->register_codes({865, 9435}));
    connect();
  }

  void TearDown() override {
    client_->disconnect();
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

  void connect() {
    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_, login_payload(),
                                           anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(1);
    ASSERT_TRUE(client_->install_lifecycle_services(services_));
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    client_->set_connected(true);
    asio::co_spawn(io_, read_loop(wire_.get(), client_, reader_ended_),
                   ferrule::ferrobase::support::log_stray_exception{"e2e reader"});
  }

  /// The connection's reader: answers go to their waiters, <ib> stanzas to
  /// the <ib> handler.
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
      if (client->deliver_response(shared)) continue;
      if (shared->tag == "ib") (void)co_await handle_ib(client, shared);
    }
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<DeviceSaveStore> store_ = std::make_shared<DeviceSaveStore>();
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_ = [this] {
    ferrule::ferrobase::store::device::Device device{};
    device.pn = ferrule::client::lifecycle::test::own_pn();
    device.lid = ferrule::client::lifecycle::test::own_lid();
    return std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, device, std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
  }();
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> props_ =
      std::make_shared<ferrule::ferrobase::store::ab_props::AbProps>();
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ConnectedCounter> connected_ = std::make_shared<ConnectedCounter>();
  std::shared_ptr<Client> client_ = Client::create(
      {.runtime = runtime_, .events = bus_, .persistence = persistence_, .ab_props = props_,
       .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
  // The services of the later subsystems are not there yet: every one
  // answers its "unavailable" error.
  std::shared_ptr<LifecycleServices> services_ = std::make_shared<LifecycleServices>();
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> reader_ended_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
};

TEST_F(E2eLifecycleTest, PropsStreamInFullThenAsADeltaOnTheStoredHash) {
  const auto props_request = Match::iq("get").attr("xmlns", "abt").child(Match::tag("props"));
  service_->rules().when(props_request,
                         Script().reply(stanzas::iq_result({NodeBuilder("props").attr("hash", "H1")
                                                                .children({prop("865", "10"), prop("9435", "1"),
                                                                           prop("4242", "x")})
                                                                .build()})),
                         /*times=*/1);
  const auto full = run(ferrule::client::lifecycle::fetch_props(client_));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(run(props_->snapshot()), (PropertyMap{{865, "10"}, {9435, "1"}}));
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, "H1");
  EXPECT_TRUE(persistence_->device_snapshot()->lid_migrated);

  service_->rules().when(props_request,
                         Script().reply(stanzas::iq_result({NodeBuilder("props").attr("hash", "H2")
                                                                .attr("delta_update", "true")
                                                                .children({prop("865", "20")})
                                                                .build()})));
  const auto delta = run(ferrule::client::lifecycle::fetch_props(client_));
  ASSERT_TRUE(delta) << delta.error().message();
  EXPECT_EQ(run(props_->snapshot()), (PropertyMap{{865, "20"}, {9435, "1"}}));
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, "H2");

  const auto received = service_->journal().received(props_request);
  ASSERT_EQ(received.size(), 2u);
  const auto hash_of = [](const Node& request) {
    const auto hash = request.children()->front().attr_str("hash");
    return hash ? hash->str() : std::string("<none>");
  };
  EXPECT_EQ(hash_of(received[0]), "<none>");
  EXPECT_EQ(hash_of(received[1]), "H1");
}

TEST_F(E2eLifecycleTest, DirtyNotificationIsCleanedWithItsOwnTypeAndTimestamp) {
  const auto clean = Match::iq("set").attr("xmlns", "urn:xmpp:zaravuzu:dirty").child(Match::tag("clean"));
  service_->rules().when(clean, Script().reply(stanzas::iq_result()));
  ASSERT_TRUE(service_->push(Script().send(
      NodeBuilder("ib")
          .children({NodeBuilder("dirty").attr("type", "account_sync").attr("timestamp", "1700000000").build(),
                     NodeBuilder("dirty").attr("type", "brand_new").build()})
          .build())));
  wait_received(clean);
  wait_received(clean, 1);
  const auto received = service_->journal().received(clean);
  ASSERT_EQ(received.size(), 2u);
  std::vector<std::string> types;
  for (const auto& request : received) {
    const auto& child = request.children()->front();
    types.push_back(child.attr_str("type")->str() + "/" +
                    (child.attr_str("timestamp") ? child.attr_str("timestamp")->str() : std::string("-")));
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"account_sync/1700000000", "brand_new/-"}));
}

TEST_F(E2eLifecycleTest, PostLoginReachesConnectedWhileAppStateSyncAnswersItsError) {
  service_->rules().when(Match::iq("set").attr("xmlns", "passive").child(Match::tag("active")),
                         Script().reply(stanzas::iq_result({NodeBuilder("active").build()})));
  service_->rules().when(Match::iq("get"), Script().reply(stanzas::iq_result()));  // props, blocklist, privacy
  DebugLog accessors("ferrule::client::accessors");
  // No push name yet: the login runs the critical app-state sync.
  const auto generation = run(ferrule::client::lifecycle::on_login_success(
      client_, services_, ferrule::client::lifecycle::test::own_lid()));
  ASSERT_EQ(generation, 1u);
  wait_received(Match::iq("set").attr("xmlns", "passive"));
  settle();
  advance(ferrule::client::lifecycle::kAppStateKeyWait);  // nobody shares an app-state key
  EXPECT_EQ(connected_->connected, 1);
  EXPECT_THAT(accessors.lines(),
              Contains("warning Failed critical app state sync: app-state sync is not available in this client"));
  EXPECT_EQ(persistence_->device_snapshot()->login_counter, 1u);
  EXPECT_TRUE(ferrule::client::lifecycle::gate_is_armed(services_->bootstrap_gate().load()));
}

}  // namespace
}  // namespace ferrule::handlers::ib::e2e
