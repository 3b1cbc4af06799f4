// End-to-end: the offline drain over a real connection to the local test
// service. The server's <ib><offline> ends the drain: the tail is committed
// through the commit batch into the SQLCipher store and only then do the
// delivery receipts reach the service; the drain ends and the connection
// can be torn down. With a durability hook that fails, no receipt reaches
// the service; after a reconnect the service delivers the messages again
// and they are replayed from their stored rows.
//
// The receive pipeline is not part of this test: its reader stands in for
// the decryption of each offline message and pushes the decrypted entry
// into the drain, as the pipeline does.
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/ib/ib_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/commit_batch/tests/commit_batch_fixture.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::message::commit_batch::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::client::Client;
using ferrule::client::lifecycle::test::DeviceSaveStore;
using ferrule::client::lifecycle::test::FakeServices;
using ferrule::client::test::WireSink;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::support::Task;
using ferrule::handlers::test::EventRecorder;
using ferrule::message::commit_batch::test::RecordingHook;
using testkit::localservice::Match;
using testkit::localservice::Script;
using testkit::localservice::e2e::WireClient;

constexpr const char* kPeer = "4915112345678@u.zaravuzu.net";

/// What the reader did with the offline messages of one connection.
struct ReaderLog {
  std::size_t handled = 0;
  std::size_t replayed = 0;
  std::size_t decrypted = 0;
};

class E2eOfflineDrainTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-offline-drain"});
    ferrule::storages::sqlite_storage::sqlite_store::SqliteStoreConfig config;
    config.path = (folder_.path() / "session.db").string();
    ferrule::storages::sqlite_storage::sqlite_store::StoreKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(0x41 + i);
    config.key = key;
    auto opened = run(ferrule::storages::sqlite_storage::sqlite_store::SqliteStore::open(
        config, {.own_blocking_threads = 1}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    client_ = Client::create(
        {.runtime = runtime_,
         .events = bus_,
         .persistence = persistence_,
         .store = store_,
         .signal_cache = ferrule::ferrobase::store::SignalCache::create(),
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ASSERT_TRUE(client_->install_lifecycle_services(services_));
    ASSERT_TRUE(client_->install_inbound_durability_hook(hook_));
    CommitHooks hooks;
    // The delivery receipt of each committed message, as the receive
    // pipeline's receipt sender writes it.
    hooks.send_receipts =
        [weak = std::weak_ptr<Client>(client_)](std::vector<std::shared_ptr<const MessageInfo>> infos) {
          auto client = weak.lock();
          if (!client) return;
          for (const auto& info : infos) {
            auto receipt =
                NodeBuilder("receipt").attr("id", info->id).attr("to", info->source.chat.to_string()).build();
            client->runtime()->spawn(
                [](std::shared_ptr<Client> owner, Node node) -> Task<void> {
                  auto sending = owner->send_stanza(std::move(node));
                  static_cast<void>(co_await std::move(sending));
                }(client, std::move(receipt)),
                "receipt");
          }
        };
    batch_ = CommitBatch::install(client_, std::move(hooks));
  }

  void TearDown() override {
    if (client_) client_->disconnect();
    end_wire();
    batch_.reset();
    settle();
    client_.reset();
    store_.reset();
    ServiceFixture::TearDown();
    pool_.join();
  }

  void end_wire() {
    if (!wire_) return;
    run(wire_->disconnect());
    run([](std::shared_ptr<CancelToken> ended) -> Task<void> { co_await ended->cancelled(); }(reader_ended_));
    wire_.reset();
  }

  void connect() {
    reader_ended_ = std::make_shared<CancelToken>(io_.get_executor());
    log_ = std::make_shared<ReaderLog>();
    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_,
                                           login_payload(), anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(++handshakes_);
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    client_->set_connected(true);
    asio::co_spawn(io_, read_loop(wire_.get(), client_, batch_, store_, log_, reader_ended_),
                   ferrule::ferrobase::support::log_stray_exception{"e2e drain reader"});
  }

  /// The connection's reader: <ib> to its handler; each offline message is
  /// replayed from its stored row when there is one, else "decrypted", and
  /// pushed into the drain.
  static Task<void> read_loop(
      WireClient* wire, std::shared_ptr<Client> client, std::shared_ptr<CommitBatch> batch,
      std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> store,
      std::shared_ptr<ReaderLog> log, std::shared_ptr<CancelToken> ended) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        ended->cancel();
        co_return;
      }
      auto shared = std::make_shared<const Node>(std::move(*node));
      if (client->deliver_response(shared)) continue;
      if (shared->tag.view() == "ib") {
        auto handling = ferrule::handlers::ib::handle_ib(client, shared);
        static_cast<void>(co_await std::move(handling));
      } else if (shared->tag.view() == "message") {
        const auto id = shared->attr_str("id")->str();
        auto message = std::make_shared<ferrule::ferroschema::Message>();
        auto reading = store->get_pending_inbound(kPeer, kPeer, id);
        auto row = co_await std::move(reading);
        if (row && *row) {
          static_cast<void>(ferrule::ferroschema::decode_message(**row, *message));
          ++log->replayed;
        } else {
          message->set_conversation("offline " + id);
          ++log->decrypted;
        }
        auto info = std::make_shared<MessageInfo>();
        info->source.chat = *ferrule::ferrobase::binary::Jid::parse(kPeer);
        info->source.sender = info->source.chat;
        info->id = id;
        static_cast<void>(
            batch->push_drain_entry({.message = std::move(message), .info = std::move(info)}, false));
        client->offline_sync().processed.fetch_add(1);
      }
      ++log->handled;
    }
  }

  void deliver_offline(const std::vector<std::string>& ids) {
    client_->offline_sync().expected_total.store(ids.size());
    client_->offline_sync().active.store(true);
    const auto before = log_->handled;
    for (const auto& id : ids) {
      ASSERT_TRUE(service_->push(Script().send(NodeBuilder("message")
                                                   .attr("id", id)
                                                   .attr("from", kPeer)
                                                   .attr("offline", "1")
                                                   .attr("type", "text")
                                                   .build())));
    }
    ASSERT_TRUE(spin_until([&] { return log_->handled == before + ids.size(); }));
    ASSERT_TRUE(service_->push(Script().send(
        NodeBuilder("ib")
            .children({NodeBuilder("offline").attr("count", std::to_string(ids.size())).build()})
            .build())));
  }

  /// Everything the client wrote up to now has reached the service.
  void flush_writes(const std::string& marker) {
    run([](std::shared_ptr<Client> client, std::string name) -> Task<void> {
      auto sending =
          client->send_stanza(NodeBuilder("presence").attr("type", "available").attr("name", name).build());
      static_cast<void>(co_await std::move(sending));
    }(client_, marker));
    wait_received(Match::tag("presence").attr("name", marker));
  }
  [[nodiscard]] std::vector<std::string> receipts_received() const {
    std::vector<std::string> ids;
    for (const auto& entry : service_->journal().received(Match::tag("receipt"))) {
      ids.push_back(entry.attr_str("id")->str());
    }
    return ids;
  }
  [[nodiscard]] std::size_t completions() const {
    return events_->all<ferrule::events::OfflineSyncCompleted>().size();
  }

  testkit::support::TempDir folder_{"orvo-e2e-drain"};
  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                 pool_.get_executor());
  std::shared_ptr<DeviceSaveStore> device_store_ = std::make_shared<DeviceSaveStore>();
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_ = [this] {
    ferrule::ferrobase::store::device::Device device{};
    device.pn = ferrule::client::lifecycle::test::own_pn();
    device.lid = ferrule::client::lifecycle::test::own_lid();
    return std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        device_store_, device,
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
  }();
  std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> store_;
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
  std::shared_ptr<RecordingHook> hook_ = std::make_shared<RecordingHook>();
  std::shared_ptr<Client> client_;
  std::shared_ptr<CommitBatch> batch_;
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<ReaderLog> log_;
  std::shared_ptr<CancelToken> reader_ended_;
  std::size_t handshakes_ = 0;
};

TEST_F(E2eOfflineDrainTest, TheServersOfflineEndCommitsTheDrainAndOnlyThenAcknowledges) {
  connect();
  deliver_offline({"m0", "m1", "m2"});
  ASSERT_TRUE(spin_until([&] { return completions() == 1; }));
  wait_received(Match::tag("receipt").attr("id", "m2"));
  EXPECT_THAT(receipts_received(), ::testing::ElementsAre("m0", "m1", "m2"));
  EXPECT_EQ(hook_->kept.size(), 3u) << "kept by the application before the receipts left";
  EXPECT_EQ(events_->all<ferrule::events::OfflineSyncCompleted>()[0].count, 3u);
  EXPECT_TRUE(client_->offline_sync_done().load());
  EXPECT_FALSE(batch_->drain_active());

  // The drain has ended: the teardown settles without waiting on it.
  auto ended = std::make_shared<bool>(false);
  asio::co_spawn(
      io_,
      [](std::shared_ptr<Client> client, std::shared_ptr<bool> done) -> Task<void> {
        co_await client->teardown_connection();
        *done = true;
      }(client_, ended),
      ferrule::ferrobase::support::log_stray_exception{"e2e teardown"});
  ASSERT_TRUE(spin_until([&] { return *ended; }));
  EXPECT_TRUE(batch_->drain_active()) << "the next connection starts in drain mode";
}

TEST_F(E2eOfflineDrainTest, AFailingDurabilityHookSendsNoReceiptAndTheRedeliveryIsReplayedFromTheRows) {
  hook_->fail = true;
  connect();
  deliver_offline({"m0", "m1", "m2"});
  ASSERT_TRUE(spin_until([&] { return completions() == 1; }));
  flush_writes("after-first-drain");
  EXPECT_TRUE(receipts_received().empty()) << "no receipt for messages the application did not keep";
  EXPECT_EQ(log_->decrypted, 3u);

  // Reconnect: the service still holds every message it got no receipt for.
  run(client_->teardown_connection());
  end_wire();
  hook_->fail = false;
  connect();
  std::vector<std::string> unacknowledged;
  for (const auto& id : {"m0", "m1", "m2"}) {
    const auto acked = receipts_received();
    if (std::find(acked.begin(), acked.end(), id) == acked.end()) unacknowledged.push_back(id);
  }
  ASSERT_EQ(unacknowledged.size(), 3u);
  deliver_offline(unacknowledged);
  ASSERT_TRUE(spin_until([&] { return completions() == 2; }));
  wait_received(Match::tag("receipt").attr("id", "m2"));
  EXPECT_EQ(log_->replayed, 3u) << "each message came back from its stored row, not from a second decryption";
  EXPECT_EQ(log_->decrypted, 0u);
  EXPECT_THAT(receipts_received(), ::testing::ElementsAre("m0", "m1", "m2"));
  EXPECT_EQ(hook_->kept.size(), 3u);
}

}  // namespace
}  // namespace ferrule::message::commit_batch::e2e
