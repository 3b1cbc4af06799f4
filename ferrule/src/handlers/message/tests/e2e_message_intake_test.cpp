// End-to-end: a fake peer of the local test service sends real Signal
// messages to the logged-in client over a real connection. The stanzas go
// through the message handler, the chat queue, classification, decryption,
// plaintext handling and dispatch; the client publishes the message event
// and acknowledges each message with its delivery receipt, live at once
// and, for the offline backlog, once the drain batch is committed.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/message/message_handler.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "ferrule/src/send/encrypt/signal_stores.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_messages.h"

namespace ferrule::handlers::message::e2e {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;

constexpr const char* kIntakeClientDevice = "15550004321:9@u.zaravuzu.net";

/// The texts of the published message events, in order.
class IntakeEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const auto* message = std::get_if<ferrule::events::Message>(event.get());
    if (message == nullptr) return;
    const std::lock_guard lock(mutex_);
    for (const auto& received : message->messages) {
      texts_.push_back(received.info->id + ":" + received.content->conversation());
    }
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
  [[nodiscard]] std::vector<std::string> texts() const {
    const std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class E2eMessageIntakeTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-message-intake"});
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());

    store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(store_dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    auto opened = run(ferrule::store::persistence_manager::PersistenceManager::open(store_, shared_clock()));
    ASSERT_TRUE(opened);
    persistence_ = *opened;
    bus_->subscribe(events_, ferrule::events::InterestMask::all()).detach();
    client_ = Client::create({.runtime = runtime_,
                              .events = bus_,
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create(),
                              .clock = mutable_clock()});
    run(persistence_->modify_device(device::SetPn{*Jid::parse(kIntakeClientDevice)}));
    ASSERT_TRUE(client_->install_caches(
        std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}))));
    ASSERT_TRUE(install_message_handler(*client_));
    auto dispatcher = ferrule::message::dispatch::MessageDispatcher::install(client_);
    batch_ = ferrule::message::commit_batch::CommitBatch::install(client_, dispatcher->with_receipt_hook({}));

    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);

    // The peer starts its session from the bundle the client publishes.
    const auto own = persistence_->device_snapshot();
    ferrule::ferrobase::libsignal::protocol::PreKeyBundle bundle;
    bundle.registration_id = own->registration_id;
    bundle.signed_pre_key_id = own->signed_pre_key_id;
    bundle.signed_pre_key_public = own->signed_pre_key.public_key;
    bundle.signed_pre_key_signature = own->signed_pre_key_signature;
    bundle.identity_key = own->identity_key.public_key;
    ASSERT_TRUE(peer_device().start_session(*Jid::parse(kIntakeClientDevice), bundle));
  }

  /// Every received stanza goes through the client's own processing.
  void route(std::shared_ptr<const Node> node) override {
    client_->runtime()->spawn(client_->process_node(Node(*node)), "intake test stanza");
  }

  local::PeerDevice& peer_device() { return *peer_->device(0); }

  /// The peer's text message `id`, encrypted for the client, as the
  /// service delivers it (from the offline queue when `offline`).
  Node peer_text(const std::string& id, std::string_view text, bool offline) {
    auto ciphertext = peer_device().encrypt_for(*Jid::parse(kIntakeClientDevice), local::padded_text_message(text));
    EXPECT_TRUE(ciphertext) << ciphertext.error().message();
    std::vector<Node> encs;
    encs.push_back(local::enc_node(std::move(*ciphertext)));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    Node stanza = local::peer_message_stanza(peer_device().jid(), id, static_cast<std::uint64_t>(now), std::move(encs));
    if (offline) {
      stanza.attrs.insert(ferrule::ferrobase::binary::CompactText::from_static("offline"),
                          ferrule::ferrobase::binary::CompactText::from_static("1"));
    }
    return stanza;
  }

  /// The ids the client acknowledged with receipts so far (aggregate ones
  /// unfolded), in order.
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

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<IntakeEvents> events_ = std::make_shared<IntakeEvents>();
  std::shared_ptr<ferrule::message::commit_batch::CommitBatch> batch_;
  std::unique_ptr<local::PeerAccount> peer_ = local::PeerAccount::create(
      local::KeySource::from_seed("e2e-intake-peer"), 15550007777, {.devices = {0}, .one_time_pre_keys = 2});
};

TEST_F(E2eMessageIntakeTest, LiveMessagesArePublishedAndAcknowledgedInOrder) {
  batch_->complete_live_transition();
  ASSERT_TRUE(service_->push(Script().send(peer_text("3EB0LIVE1", "hello", false))));
  ASSERT_TRUE(service_->push(Script().send(peer_text("3EB0LIVE2", "again", false))));
  ASSERT_TRUE(spin_until([&] { return receipt_ids().size() >= 2; }));
  EXPECT_THAT(receipt_ids(), ::testing::ElementsAre("3EB0LIVE1", "3EB0LIVE2"));
  const auto receipt = service_->journal().received(Match::tag("receipt")).front();
  EXPECT_EQ(receipt.attr_str("to")->str(), peer_device().jid().to_string());
  EXPECT_THAT(events_->texts(), ::testing::ElementsAre("3EB0LIVE1:hello", "3EB0LIVE2:again"));
}

TEST_F(E2eMessageIntakeTest, OfflineMessagesAreAcknowledgedOnceTheDrainIsCommitted) {
  ASSERT_TRUE(batch_->drain_active());
  ASSERT_TRUE(service_->push(Script().send(peer_text("3EB0OFF1", "while you were out", true))));
  ASSERT_TRUE(service_->push(Script().send(peer_text("3EB0OFF2", "and more", true))));
  ASSERT_TRUE(spin_until([&] { return batch_->pending_entries() >= 2; }));
  EXPECT_TRUE(receipt_ids().empty()) << "nothing is acknowledged before it is durable";
  EXPECT_TRUE(events_->texts().empty());
  EXPECT_TRUE(run(batch_->finish_drain(std::nullopt, std::nullopt, true)));
  ASSERT_TRUE(spin_until([&] { return receipt_ids().size() >= 2; }));
  EXPECT_THAT(receipt_ids(), ::testing::ElementsAre("3EB0OFF1", "3EB0OFF2"));
  EXPECT_THAT(events_->texts(), ::testing::ElementsAre("3EB0OFF1:while you were out", "3EB0OFF2:and more"));
}

TEST_F(E2eMessageIntakeTest, AfterTheClientAnswersThePeerSendsAnEstablishedSessionMessage) {
  batch_->complete_live_transition();
  ASSERT_TRUE(service_->push(Script().send(peer_text("3EB0PK", "first", false))));
  ASSERT_TRUE(spin_until([&] { return receipt_ids().size() >= 1; }));

  // The client answers on the session the pkmsg opened (the send side's
  // pairwise encryption over the client's own Signal state); the peer reads
  // it and from then on sends plain "msg" ciphertexts.
  auto adapter = std::make_shared<ferrule::client::signal_store::SignalStoreAdapter>(persistence_,
                                                                                    client_->signal_cache());
  ferrule::send::encrypt::SignalStores stores{
      .sessions = std::shared_ptr<ferrule::send::encrypt::signal_storage::SessionRecordStore>(adapter, adapter.get()),
      .identities = std::shared_ptr<ferrule::send::encrypt::signal_storage::IdentityKeyRecordStore>(adapter, adapter.get()),
      .sender_keys = nullptr};
  const auto reply = std::make_shared<const ferrule::ferrobase::binary::Bytes>(local::padded_text_message("got it"));
  const auto encrypted = run(ferrule::send::encrypt::encrypt_for_device(
      peer_device().jid(), reply, stores, ferrule::ferrobase::libsignal::protocol::with_jid(peer_device().jid())));
  const auto* ciphertext = std::get_if<ferrule::ferrobase::binary::DeviceCiphertext>(&encrypted);
  ASSERT_NE(ciphertext, nullptr);
  ASSERT_FALSE(ciphertext->pre_key);
  ASSERT_TRUE(peer_device().decrypt_from(*Jid::parse(kIntakeClientDevice), "msg", ciphertext->ciphertext));

  const Node second = peer_text("3EB0MSG", "second", false);
  ASSERT_EQ(second.children()->front().attr_str("type")->str(), "msg");
  ASSERT_TRUE(service_->push(Script().send(Node(second))));
  ASSERT_TRUE(spin_until([&] { return receipt_ids().size() >= 2; }));
  EXPECT_THAT(receipt_ids(), ::testing::ElementsAre("3EB0PK", "3EB0MSG"));
  EXPECT_THAT(events_->texts(), ::testing::ElementsAre("3EB0PK:first", "3EB0MSG:second"));
}

}  // namespace
}  // namespace ferrule::handlers::message::e2e
