// End-to-end: the login, <stream:error> and <ib> handlers over a real
// connection to the local test service (WebSocket, Noise, the node codec),
// with the service's and the client's time on one manual clock. The
// connection is driven by a test-side reader that hands each stanza to its
// handler, as the client's stanza router does.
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
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/ib/ib_handler.h"
#include "ferrule/src/handlers/ib/offline_resume.h"
#include "ferrule/src/handlers/login/failure_handler.h"
#include "ferrule/src/handlers/login/success_handler.h"
#include "ferrule/src/handlers/stream_error/stream_error_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::handlers::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::client::Client;
using ferrule::client::StreamErrorRecord;
using ferrule::client::lifecycle::test::DeviceSaveStore;
using ferrule::client::lifecycle::test::FakeServices;
using ferrule::client::test::WireSink;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::Task;
using ferrule::handlers::test::EventRecorder;
using testkit::localservice::Match;
using testkit::localservice::Script;
using testkit::localservice::e2e::WireClient;
namespace stanzas = testkit::localservice::stanzas;

/// What the test-side reader has handled so far; woken per stanza.
struct ReaderProgress {
  explicit ReaderProgress(const asio::any_io_executor& executor) : executor_(executor) {}
  void handled() {
    ++count;
    std::exchange(changed, std::make_shared<Event>(executor_))->fire();
  }
  asio::any_io_executor executor_;
  std::size_t count = 0;
  std::shared_ptr<Event> changed = std::make_shared<Event>(executor_);
};

class E2eHandlersTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-handlers"});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ASSERT_TRUE(client_->install_lifecycle_services(services_));
    // The post-login sequence's requests: every set and get is answered.
    service_->rules().when(Match::iq("set").attr("xmlns", "passive"),
                           Script().reply(stanzas::iq_result({NodeBuilder("active").build()})));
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
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    client_->set_connected(true);
    asio::co_spawn(io_, read_loop(wire_.get(), client_, progress_, reader_ended_),
                   ferrule::ferrobase::support::log_stray_exception{"e2e reader"});
  }

  /// The connection's reader: answers go to their waiters, every other
  /// stanza to its handler; stanzas of the offline backlog are counted as
  /// the stanza processing counts them.
  static Task<void> read_loop(WireClient* wire, std::shared_ptr<Client> client,
                              std::shared_ptr<ReaderProgress> progress,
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
      const auto tag = shared->tag.view();
      if (tag == "success") {
        (void)co_await login::handle_success(client, shared);
      } else if (tag == "failure") {
        (void)co_await login::handle_failure(client, shared);
      } else if (tag == "stream:error") {
        (void)co_await stream_error::handle_stream_error(client, shared);
      } else if (tag == "ib") {
        (void)co_await ib::handle_ib(client, shared);
      } else if (shared->attr_str("offline")) {
        auto& sync = client->offline_sync();
        const auto processed = sync.processed.fetch_add(1) + 1;
        const auto total = sync.expected_total.load();
        ib::note_offline_stanza(client, total > processed ? total - processed : 0);
      }
      progress->handled();
    }
  }

  /// Runs until the reader has handled `count` stanzas in all.
  void wait_handled(std::size_t count) {
    run([](std::shared_ptr<ReaderProgress> progress, std::size_t target) -> Task<void> {
      while (progress->count < target) {
        auto changed = progress->changed;
        (void)co_await changed->wait();
      }
    }(progress_, count));
    settle();
  }
  void push(Node node) { ASSERT_TRUE(service_->push(Script().send(std::move(node)))); }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<DeviceSaveStore> store_ = std::make_shared<DeviceSaveStore>();
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_ = [this] {
    ferrule::ferrobase::store::device::Device device{};
    device.pn = ferrule::client::lifecycle::test::own_pn();
    device.lid = ferrule::client::lifecycle::test::own_lid();
    device.push_name = "Alice";
    return std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, device, std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
  }();
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
  std::shared_ptr<Client> client_ = Client::create(
      {.runtime = runtime_, .events = bus_, .persistence = persistence_,
       .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<ReaderProgress> progress_ = std::make_shared<ReaderProgress>(io_.get_executor());
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> reader_ended_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
};

TEST_F(E2eHandlersTest, SuccessAfterTheHandshakeLogsInAndStartsThePostLoginSequence) {
  service_->rules().on_login(Script().send(stanzas::success("9876543210@lid", 1'700'000'000)));
  connect();
  wait_handled(1);
  EXPECT_TRUE(client_->is_logged_in());
  EXPECT_EQ(client_->logged_in_generation().load(), client_->connection_generation());
  wait_received(Match::iq("set").attr("xmlns", "passive"));
  EXPECT_EQ(persistence_->device_snapshot()->login_counter, 1u);
}

TEST_F(E2eHandlersTest, EachFailureReasonPublishesItsEvent) {
  connect();
  struct Case {
    Node stanza;
    StreamErrorRecord record;
    bool auto_reconnect;
  };
  const std::vector<Case> cases = {
      {stanzas::failure("503"), {13, 503}, true},
      {stanzas::failure("405"), {5, 405}, false},
      {NodeBuilder("failure").attr("reason", "402").attr("code", "103").attr("expire", "600").build(), {2, 402}, false},
      {stanzas::failure("401"), {1, 401}, false},
      {stanzas::failure("418"), {10, 418}, false},
  };
  std::size_t handled = 0;
  for (const auto& test : cases) {
    push(test.stanza);
    wait_handled(++handled);
    EXPECT_EQ(client_->last_stream_error(), test.record);
    EXPECT_EQ(client_->auto_reconnect(), test.auto_reconnect) << test.record.code;
  }
  EXPECT_EQ(events_->all<ferrule::events::ConnectFailure>().size(), 2u) << "503 and 418";
  EXPECT_EQ(events_->all<ferrule::events::ClientOutdated>().size(), 1u);
  const auto bans = events_->all<ferrule::events::TemporaryBan>();
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].ban_reason, 2);
  EXPECT_EQ(bans[0].expire_seconds, 600);
  const auto logouts = events_->all<ferrule::events::LoggedOut>();
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_TRUE(logouts[0].on_connect);
}

TEST_F(E2eHandlersTest, StreamErrorsSetTheirReconnectState) {
  connect();
  client_->set_logged_in(true);
  push(stanzas::stream_error("429"));
  wait_handled(1);
  EXPECT_TRUE(client_->rate_limited().load());
  EXPECT_EQ(client_->reconnect_attempts().load(), 5u);
  EXPECT_FALSE(client_->is_logged_in());
  EXPECT_EQ(events_->all<ferrule::events::StreamError>().size(), 1u);

  push(stanzas::stream_error("503"));
  wait_handled(2);
  EXPECT_TRUE(client_->auto_reconnect());
  EXPECT_FALSE(client_->expected_disconnect()) << "503 backs off: the end is not expected";

  push(stanzas::stream_error("515"));
  wait_handled(3);
  EXPECT_TRUE(client_->expected_disconnect()) << "515 reconnects at once";
  EXPECT_TRUE(client_->auto_reconnect());
  EXPECT_TRUE(client_->connection_stop_signal()->is_cancelled());

  const struct {
    std::string code;
    StreamErrorRecord record;
  } ends[] = {{"516", {15, 516}}, {"401", {15, 401}}, {"409", {15, 409}}};
  std::size_t handled = 3;
  for (const auto& end : ends) {
    client_->set_auto_reconnect(true);
    push(stanzas::stream_error(end.code));
    wait_handled(++handled);
    EXPECT_EQ(client_->last_stream_error(), end.record);
    EXPECT_FALSE(client_->auto_reconnect()) << end.code << " ends the session";
  }
  EXPECT_EQ(events_->all<ferrule::events::LoggedOut>().size(), 2u);
  EXPECT_EQ(events_->all<ferrule::events::StreamReplaced>().size(), 1u);

  push(stanzas::stream_conflict("replaced"));
  wait_handled(++handled);
  EXPECT_EQ(client_->last_stream_error(), (StreamErrorRecord{17, 0}));
  EXPECT_EQ(events_->all<ferrule::events::StreamReplaced>().size(), 2u);
}

TEST_F(E2eHandlersTest, IbNoticesReachTheirEventsAndTheDeviceRecord) {
  connect();
  service_->rules().when(Match::iq("set").attr("xmlns", "urn:xmpp:zaravuzu:dirty"), Script().reply(stanzas::iq_result()));
  const auto deadline = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count() +
                        1'000'000;
  push(NodeBuilder("ib")
           .children({NodeBuilder("dirty").attr("type", "groups").build(),
                      NodeBuilder("edge_routing")
                          .children({NodeBuilder("routing_info").bytes({8, 9, 10}).build()})
                          .build(),
                      NodeBuilder("client_expiration").attr("t", std::to_string(deadline)).build(),
                      NodeBuilder("tos").build()})
           .build());
  wait_handled(1);
  wait_received(Match::iq("set").attr("xmlns", "urn:xmpp:zaravuzu:dirty"));
  EXPECT_EQ(events_->all<ferrule::events::DirtyNotification>().size(), 1u);
  ASSERT_TRUE(persistence_->device_snapshot()->edge_routing_info);
  EXPECT_EQ(*persistence_->device_snapshot()->edge_routing_info, (std::vector<std::uint8_t>{8, 9, 10}));
  ASSERT_TRUE(persistence_->device_snapshot()->server_client_expiration);
  EXPECT_EQ(persistence_->device_snapshot()->server_client_expiration->expires_at, deadline);
  EXPECT_EQ(events_->all<ferrule::events::ClientExpiration>().size(), 1u);
}

TEST_F(E2eHandlersTest, OfflineDeliveryIsAskedForInBatchesAndClosedByIbOffline) {
  connect();
  auto& sync = client_->offline_sync();
  sync.expected_total.store(3);  // what the stanza processing records from the preview
  sync.active.store(true);
  push(NodeBuilder("ib").children({NodeBuilder("offline_preview").attr("count", "3").attr("message", "3").build()}).build());
  wait_handled(1);
  const auto batch = Match::tag("ib").child(Match::tag("offline_batch").attr("count", "200"));
  wait_received(batch);
  ASSERT_EQ(events_->all<ferrule::events::OfflineSyncPreview>().size(), 1u);

  for (int i = 0; i < 3; ++i) {
    push(NodeBuilder("message").attr("id", "m" + std::to_string(i)).attr("offline", "1").build());
  }
  wait_handled(4);
  EXPECT_EQ(client_->resume_state().received.load(), 3u);
  push(NodeBuilder("ib").children({NodeBuilder("offline").attr("count", "3").build()}).build());
  wait_handled(5);
  EXPECT_TRUE(client_->offline_sync_done().load());
  const auto completed = events_->all<ferrule::events::OfflineSyncCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].count, 3u);
  advance(ib::kOfflineResumeTimeout * 2);
  EXPECT_EQ(service_->journal().received(batch).size(), 1u) << "nothing more is asked for once delivery ended";
}

TEST_F(E2eHandlersTest, StalledOfflineDeliveryIsCompletedByTheWatchdog) {
  connect();
  push(NodeBuilder("ib").children({NodeBuilder("offline_preview").attr("count", "1200").build()}).build());
  wait_handled(1);
  wait_received(Match::tag("ib").child(Match::tag("offline_batch").attr("count", "200")));
  advance(ib::kOfflineResumeTimeout - 1s);
  EXPECT_FALSE(client_->offline_sync_done().load());
  advance(1s);
  EXPECT_TRUE(client_->offline_sync_done().load());
  EXPECT_EQ(client_->resume_state().received.load(), ferrule::client::ResumeState::kCompletedByTimeout);
}

}  // namespace
}  // namespace ferrule::handlers::e2e
