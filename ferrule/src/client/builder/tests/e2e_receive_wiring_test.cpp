// The receive side of a client as the application builds it (the bot's
// build): the parts it carries, a dispatched message acknowledged with its
// delivery receipt over a real connection once committed, an offline
// receipt held outside the commit batch sent after an empty drain tail,
// the LID pairs of history syncs learned, the post-login key wait woken by
// the own-account state, and the history-sync queue closed at shutdown.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/client/receive_wiring/receive_wiring.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/history_sync/history_sync_queue.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/special/own_account_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/no_transport_factory.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/peer_rules.h"

namespace ferrule::client::receive_wiring {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::message::MessageInfo;
using ferrule::message::commit_batch::CommitBatch;
using ferrule::message::dispatch::DispatchOutcome;
using testkit::localservice::Match;
using testkit::localservice::Script;

constexpr const char* kRwClientDevice = "15550004321:9@u.zaravuzu.net";
constexpr const char* kRwPeerDevice = "15550007777:3@u.zaravuzu.net";

/// The ids of the published message events, in order.
class RwMessageEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const auto* message = std::get_if<ferrule::events::Message>(event.get());
    if (message == nullptr) return;
    const std::lock_guard lock(mutex_);
    for (const auto& received : message->messages) ids_.push_back(received.info->id);
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
  [[nodiscard]] std::vector<std::string> ids() const {
    const std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

std::shared_ptr<const MessageInfo> rw_info(std::string id, bool offline) {
  auto info = std::make_shared<MessageInfo>();
  info->id = std::move(id);
  info->source.chat = *Jid::parse("15550007777@u.zaravuzu.net");
  info->source.sender = *Jid::parse(kRwPeerDevice);
  info->offline = offline;
  return info;
}

ferrule::ferroschema::Message rw_text(const std::string& text) {
  ferrule::ferroschema::Message message;
  message.set_conversation(text);
  return message;
}

class ReceiveWiringTest : public ferrule::client::test::WiredClientFixture {
 protected:
  /// Builds the client the way the application does (the bot's build) over
  /// a SQLCipher store, with the fixture's clock and an event bus.
  void SetUp() override {
    store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(store_dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    bus_->subscribe(events_, ferrule::events::InterestMask::all()).detach();
    ClientOptions options;
    options.events = bus_;
    options.clock = mutable_clock();
    auto built =
        run(ferrule::bot::BotBuilder(
                store_, std::make_shared<testkit::localservice::NoTransportFactory>(),
                std::make_shared<ferrule::http_clients::http_client::testing::NoHttpClient>(), runtime_)
                .with_config(std::move(options))
                .build());
    ASSERT_TRUE(built) << built.error().message();
    client_ = built->client();
    persistence_ = client_->persistence();
    run(persistence_->modify_device(ferrule::ferrobase::store::device::SetPn{*Jid::parse(kRwClientDevice)}));
    wiring_ = client_->receive_wiring();
    ASSERT_NE(wiring_, nullptr) << "the built client carries its receive side";
  }

  /// Logs a wire in and lets the service take receipts.
  void connect() {
    start_service({.seed = "e2e-receive-wiring"});
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
  }

  /// The ids the service received receipts for (aggregate ones unfolded).
  std::vector<std::string> receipt_ids() {
    std::vector<std::string> ids;
    for (const auto& receipt : service_->journal().received(Match::tag("receipt"))) {
      ids.push_back(receipt.attr_str("id")->str());
      if (const auto* children = receipt.children()) {
        for (const auto& list : *children) {
          if (const auto* items = list.children()) {
            for (const auto& item : *items) ids.push_back(item.attr_str("id")->str());
          }
        }
      }
    }
    return ids;
  }

  void TearDown() override {
    // The saver of the built client ends with its shutdown, after a last flush.
    if (client_) {
      client_->shutdown();
      if (const auto ended = client_->background_saver_ended()) {
        EXPECT_TRUE(spin_until([&] { return ended->is_fired(); }));
      }
    }
    WiredClientFixture::TearDown();
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<RwMessageEvents> events_ = std::make_shared<RwMessageEvents>();
  std::shared_ptr<const ReceiveWiring> wiring_;
};

TEST_F(ReceiveWiringTest, TheBuiltClientCarriesEveryReceivePart) {
  EXPECT_EQ(client_->message_dispatcher(), wiring_->dispatcher);
  ASSERT_NE(wiring_->dispatcher, nullptr);
  EXPECT_EQ(CommitBatch::of(*client_), wiring_->commit_batch);
  ASSERT_NE(wiring_->commit_batch, nullptr) << "the commit batch is the client's inbound drain";
  EXPECT_EQ(client_->plaintext_services(), wiring_->plaintext);
  ASSERT_NE(wiring_->plaintext, nullptr);
  EXPECT_NE(wiring_->plaintext->options().secret_env, nullptr);
  EXPECT_EQ(wiring_->plaintext->options().secret_env, wiring_->secret_env)
      << "one secret environment for both";
  EXPECT_EQ(client_->own_account_state(), wiring_->own_account);
  EXPECT_EQ(client_->history_sync_queue(), wiring_->history_queue);
  ASSERT_NE(wiring_->history_queue, nullptr);
  EXPECT_FALSE(wiring_->history_queue->is_closed());
  ASSERT_NE(wiring_->lid_mapping, nullptr) << "made over the lifecycle services' device registry";

  const auto& history = wiring_->history_queue->services();
  EXPECT_TRUE(history.download && history.send_receipt && history.set_push_name && history.lid_for_phone);
  EXPECT_TRUE(history.add_mappings);

  ASSERT_NE(wiring_->own_account, nullptr);
  const auto& own = wiring_->own_account->services();
  EXPECT_TRUE(own.apply_migration_pairs);
  EXPECT_TRUE(own.ensure_sessions);
  EXPECT_TRUE(own.send_message) << "the key share answers through the peer send";
  EXPECT_TRUE(own.handle_pdo_response) << "the phone's answers reach the peer data operations";

  // A second call changes nothing.
  EXPECT_EQ(install_receive_pipeline(client_), wiring_);
  EXPECT_EQ(install_receive_pipeline(nullptr), nullptr);
}

TEST_F(ReceiveWiringTest, ALiveMessageIsPublishedAndAcknowledgedAfterItsCommit) {
  connect();
  wiring_->commit_batch->complete_live_transition();
  const auto outcome = run(ferrule::message::dispatch::dispatch_message(
      client_, rw_text("hello"), std::nullopt, rw_info("3EB0WIRED1", false), false));
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Durable);
  ASSERT_TRUE(spin_until([&] { return !receipt_ids().empty(); }))
      << "the commit asked the dispatcher for the receipt";
  EXPECT_THAT(receipt_ids(), ::testing::ElementsAre("3EB0WIRED1"));
  const auto receipt = service_->journal().received(Match::tag("receipt")).front();
  EXPECT_EQ(receipt.attr_str("to")->str(), kRwPeerDevice);
  EXPECT_THAT(events_->ids(), ::testing::ElementsAre("3EB0WIRED1"));
  EXPECT_EQ(wiring_->dispatcher->dispatched(), 1U);
  EXPECT_EQ(wiring_->plaintext->resend_memory().size(), 1U)
      << "the commit recorded the message for resend checks";
}

TEST_F(ReceiveWiringTest, AHeldOfflineReceiptLeavesWithAnEmptyDrainTail) {
  connect();
  ASSERT_TRUE(wiring_->commit_batch->drain_active());
  // A message acknowledged without an event during the offline drain: its
  // receipt waits outside the batch, which holds none of its own.
  ferrule::message::dispatch::queue_delivery_receipt(client_, rw_info("3EB0HELD1", true));
  ASSERT_EQ(wiring_->dispatcher->held_offline_receipts(), 1U);
  ASSERT_EQ(wiring_->commit_batch->buffered_receipts(), 0U);
  EXPECT_TRUE(receipt_ids().empty());

  // The server's end of the offline delivery: the client commits the
  // (empty) drain tail with the Signal state and goes live.
  run(client_->complete_offline_sync(client_->connection_generation(), 1));
  ASSERT_TRUE(spin_until([&] { return !receipt_ids().empty(); }));
  EXPECT_THAT(receipt_ids(), ::testing::ElementsAre("3EB0HELD1"));
  EXPECT_EQ(wiring_->dispatcher->held_offline_receipts(), 0U);
  EXPECT_FALSE(wiring_->commit_batch->drain_active());
}

TEST_F(ReceiveWiringTest, DroppingTheDrainReceiptsDropsTheHeldOnes) {
  ASSERT_TRUE(wiring_->commit_batch->drain_active());
  ferrule::message::dispatch::queue_delivery_receipt(client_, rw_info("3EB0HELD2", true));
  ASSERT_EQ(wiring_->dispatcher->held_offline_receipts(), 1U);
  wiring_->commit_batch->drop_buffered_offline_receipts();
  EXPECT_EQ(wiring_->dispatcher->held_offline_receipts(), 0U);
}

TEST_F(ReceiveWiringTest, LidPairsFromAHistorySyncAreLearned) {
  const auto& add = wiring_->history_queue->services().add_mappings;
  ASSERT_TRUE(add);
  run(add(client_, {{.lid = "100200300", .pn = "15550001111"}}));
  const auto caches = client_->caches();
  ASSERT_NE(caches, nullptr);
  const auto lid = run(ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, "15550001111"));
  ASSERT_TRUE(lid.has_value());
  EXPECT_EQ(std::string(lid->view()), "100200300");
}

TEST_F(ReceiveWiringTest, ThePostLoginKeyWaitSeesTheOwnAccountKeys) {
  const auto services = client_->lifecycle_services();
  ASSERT_NE(services, nullptr);
  EXPECT_FALSE(services->app_state_key_present());
  const auto listener = services->app_state_key_event();
  ASSERT_NE(listener, nullptr) << "without a listener the key wait runs its full length";
  EXPECT_FALSE(listener->is_fired());
  wiring_->own_account->mark_app_state_keys_present();
  EXPECT_TRUE(listener->is_fired());
  EXPECT_TRUE(services->app_state_key_present());
}

/// The ways a client ends for good.
enum class RwEnding { Shutdown, Disconnect };

class ReceiveWiringEndingTest : public ReceiveWiringTest, public ::testing::WithParamInterface<RwEnding> {};

TEST_P(ReceiveWiringEndingTest, TheHistoryQueueClosesWhenTheClientEnds) {
  const auto queue = wiring_->history_queue;
  settle();
  ASSERT_FALSE(queue->is_closed());
  if (GetParam() == RwEnding::Shutdown) {
    client_->shutdown();
  } else {
    client_->disconnect();
  }
  settle();
  EXPECT_TRUE(queue->is_closed()) << "senders waiting for room are released";
}

INSTANTIATE_TEST_SUITE_P(Endings, ReceiveWiringEndingTest,
                         ::testing::Values(RwEnding::Shutdown, RwEnding::Disconnect),
                         [](const ::testing::TestParamInfo<RwEnding>& param_info) {
                           return param_info.param == RwEnding::Shutdown ? std::string("Shutdown")
                                                                         : std::string("Disconnect");
                         });

/// A fake peer of the service sends real Signal messages; every stanza the
/// wire reads goes through the client's own processing (router, message
/// handler, queue, decryption, plaintext handling, dispatch).
class ReceiveWiringPipelineTest : public ReceiveWiringTest {
 protected:
  void SetUp() override {
    ReceiveWiringTest::SetUp();
    if (HasFatalFailure()) return;
    connect();
    const auto own = persistence_->device_snapshot();
    ferrule::ferrobase::libsignal::protocol::PreKeyBundle bundle;
    bundle.registration_id = own->registration_id;
    bundle.signed_pre_key_id = own->signed_pre_key_id;
    bundle.signed_pre_key_public = own->signed_pre_key.public_key;
    bundle.signed_pre_key_signature = own->signed_pre_key_signature;
    bundle.identity_key = own->identity_key.public_key;
    ASSERT_TRUE(peer_->device(0)->start_session(*Jid::parse(kRwClientDevice), bundle));
  }

  void route(std::shared_ptr<const Node> node) override {
    client_->runtime()->spawn(client_->process_node(Node(*node)), "receive wiring test stanza");
  }

  Node peer_text(const std::string& id, std::string_view text) {
    auto& device = *peer_->device(0);
    auto ciphertext =
        device.encrypt_for(*Jid::parse(kRwClientDevice), testkit::localservice::padded_text_message(text));
    EXPECT_TRUE(ciphertext) << ciphertext.error().message();
    std::vector<Node> encs;
    encs.push_back(testkit::localservice::enc_node(std::move(*ciphertext)));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    return testkit::localservice::peer_message_stanza(device.jid(), id, static_cast<std::uint64_t>(now),
                                                      std::move(encs));
  }

  std::unique_ptr<testkit::localservice::PeerAccount> peer_ = testkit::localservice::PeerAccount::create(
      testkit::localservice::KeySource::from_seed("e2e-receive-wiring-peer"), 15550007777,
      {.devices = {0}, .one_time_pre_keys = 2});
};

TEST_F(ReceiveWiringPipelineTest, TheOwnAccountSessionCheckBuildsASessionFromTheServersBundle) {
  auto peers = std::make_shared<testkit::localservice::PeerDirectory>();
  auto& other = peers->add(testkit::localservice::PeerAccount::create(
      testkit::localservice::KeySource::from_seed("e2e-receive-wiring-other"), 15550008888,
      {.devices = {0}, .one_time_pre_keys = 2}));
  install_peer_rules(*service_,
                     std::make_shared<testkit::localservice::PeerMailroom>(peers, service_->journal()));
  const Jid device = other.device(0)->jid();
  ferrule::client::signal_store::SignalStoreAdapter stores(persistence_, client_->signal_cache());
  const auto address = ferrule::ferrobase::libsignal::protocol::with_jid(device);
  const auto before = run(stores.contains_session(address));
  ASSERT_TRUE(before.has_value());
  ASSERT_FALSE(*before);

  run(client_->complete_offline_sync(client_->connection_generation(), 0));
  const auto& ensure = wiring_->own_account->services().ensure_sessions;
  ASSERT_TRUE(ensure);
  const auto ensured = run(ensure(client_, device));
  ASSERT_TRUE(ensured) << ensured.error().chain_text();
  const auto after = run(stores.contains_session(address));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(*after) << "the session was built from the fetched bundle";
}

TEST_F(ReceiveWiringPipelineTest, APeerMessageIsPublishedAndAcknowledgedByTheBuiltClient) {
  wiring_->commit_batch->complete_live_transition();
  ASSERT_TRUE(service_->push(Script().send(peer_text("3EB0PEER1", "hello"))));
  ASSERT_TRUE(spin_until([&] { return !receipt_ids().empty(); }));
  EXPECT_THAT(receipt_ids(), ::testing::ElementsAre("3EB0PEER1"));
  EXPECT_THAT(events_->ids(), ::testing::ElementsAre("3EB0PEER1"));
  EXPECT_EQ(wiring_->dispatcher->dispatched(), 1U) << "the installed dispatcher handed it to the batch";
  EXPECT_EQ(wiring_->plaintext->resend_memory().size(), 1U);
}

}  // namespace
}  // namespace ferrule::client::receive_wiring
