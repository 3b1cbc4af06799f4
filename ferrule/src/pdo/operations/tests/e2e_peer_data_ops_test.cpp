// The peer data operations of a client built as the application builds it
// (the bot's build), over a real connection to the local test service and
// the account's own fake phone: the requests reach the phone as peer
// messages with their push priority, the phone's answer is published like
// a received message, and a pre-key message without the account's signed
// device identity is refused before anything is encrypted.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/receive_wiring/receive_wiring.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/pdo/history_on_demand.h"
#include "ferrule/src/pdo/operations/placeholder_resend.h"
#include "ferrule/src/pdo/operations/snapshot_recovery.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/no_transport_factory.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_data_ops.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/peer_rules.h"

namespace ferrule::pdo::operations::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;

constexpr const char* kPdoClientDevice = "15551230001:3@u.zaravuzu.net";
constexpr std::uint64_t kPdoOwnNumber = 15551230001;
constexpr const char* kPdoContact = "15550007777@u.zaravuzu.net";

/// The published messages: id and text.
class PdoMessageEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const auto* message = std::get_if<ferrule::events::Message>(event.get());
    if (message == nullptr) return;
    const std::lock_guard lock(mutex_);
    for (const auto& received : message->messages) {
      seen_.emplace_back(received.info->id, received.content ? received.content->conversation() : std::string());
    }
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

class E2ePeerDataOpsTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(store_dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    bus_->subscribe(events_, ferrule::events::InterestMask::all()).detach();
    ferrule::client::ClientOptions options;
    options.events = bus_;
    options.clock = mutable_clock();
    auto built = run(ferrule::bot::BotBuilder(
                         store_, std::make_shared<testkit::localservice::NoTransportFactory>(),
                         std::make_shared<ferrule::http_clients::http_client::testing::NoHttpClient>(), runtime_)
                         .with_config(std::move(options))
                         .build());
    ASSERT_TRUE(built) << built.error().message();
    client_ = built->client();
    persistence_ = client_->persistence();
    run(persistence_->modify_device(device::SetPn{*Jid::parse(kPdoClientDevice)}));
    if (with_account()) {
      auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
      identity->set_details("details");
      identity->set_account_signature_key(std::string(32, 'k'));
      run(persistence_->modify_device(device::SetAccount{.account = identity}));
    }

    start_service({.seed = "e2e-peer-data-ops"});
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    directory_ = std::make_shared<local::PeerDirectory>();
    phone_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("e2e-pdo-phone"), kPdoOwnNumber, {.devices = {0}}));
    local::install_peer_rules(*service_, std::make_shared<local::PeerMailroom>(directory_, service_->journal()));
    phone_ops_ = std::make_shared<local::PhoneDataOps>(directory_, service_->journal());
    local::install_phone_data_ops(*service_, phone_ops_);

    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
    run(client_->complete_offline_sync(client_->connection_generation(), 0));
    client_->receive_wiring()->commit_batch->complete_live_transition();
  }

  virtual bool with_account() const { return true; }

  /// Every stanza the wire reads goes through the client's own processing.
  void route(std::shared_ptr<const Node> node) override {
    client_->runtime()->spawn(client_->process_node(Node(*node)), "pdo e2e stanza");
  }

  void TearDown() override {
    if (client_) {
      client_->shutdown();
      if (const auto ended = client_->background_saver_ended()) {
        EXPECT_TRUE(spin_until([&] { return ended->is_fired(); }));
      }
    }
    WiredClientFixture::TearDown();
  }

  /// The record of a message of the contact that this device could not read.
  InfoPtr lost_message(std::string id) {
    auto info = std::make_shared<ferrule::message::MessageInfo>();
    info->source.chat = *Jid::parse(kPdoContact);
    info->source.sender = *Jid::parse(kPdoContact);
    info->id = std::move(id);
    info->timestamp = clock_.system_now() - std::chrono::minutes(5);
    return info;
  }
  /// The phone keeps the contact's message `id` with `text`.
  void phone_holds(const std::string& id, const std::string& text) {
    ferrule::ferroschema::WebMessageInfo record;
    record.mutable_key()->set_remote_jid(kPdoContact);
    record.mutable_key()->set_id(id);
    record.mutable_key()->set_from_me(false);
    record.set_message_timestamp(1'767'225'000);
    record.mutable_message()->set_conversation(text);
    phone_ops_->hold(id, std::move(record));
  }
  std::size_t peer_reads() const {
    std::size_t n = 0;
    for (const auto& entry : service_->journal().entries()) n += entry.kind == EntryKind::PeerRead ? 1 : 0;
    return n;
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<PdoMessageEvents> events_ = std::make_shared<PdoMessageEvents>();
  std::shared_ptr<local::PeerDirectory> directory_;
  local::PeerAccount* phone_ = nullptr;
  std::shared_ptr<local::PhoneDataOps> phone_ops_;
};

TEST_F(E2ePeerDataOpsTest, AnUnreadableMessageIsAskedForAndTheAnswerPublishedLikeAReceivedOne) {
  phone_holds("3EB0LOST0001", "the text the phone kept");
  ASSERT_TRUE(run(request_placeholder_resend(client_, lost_message("3EB0LOST0001"))));
  ASSERT_TRUE(spin_until([&] {
    for (const auto& [id, text] : events_->seen()) {
      if (id == "3EB0LOST0001") return true;
    }
    return false;
  })) << service_->journal().to_text();
  EXPECT_THAT(events_->seen(), ::testing::Contains(std::pair<std::string, std::string>(
                                   "3EB0LOST0001", "the text the phone kept")));

  const auto requests = phone_ops_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].category, "peer");
  EXPECT_EQ(requests[0].push_priority, "high_force");
  EXPECT_FALSE(requests[0].privacy_sensitive.has_value());
  EXPECT_EQ(requests[0].enc_type, "pkmsg") << "the first message on a new session";
  EXPECT_TRUE(requests[0].device_identity) << "a pkmsg carries the signed device identity";
  EXPECT_EQ(requests[0].request.peer_data_operation_request_type(),
            ferrule::ferroschema::PeerDataOperationRequestMessage::PLACEHOLDER_MESSAGE_RESEND);
  ASSERT_EQ(requests[0].request.placeholder_message_resend_request_size(), 1);
  EXPECT_EQ(requests[0].request.placeholder_message_resend_request(0).message_key().id(), "3EB0LOST0001");
  EXPECT_EQ(requests[0].request.placeholder_message_resend_request(0).message_key().remote_jid(), kPdoContact);

  // Asked once a day: the same message again sends nothing.
  ASSERT_TRUE(run(request_placeholder_resend(client_, lost_message("3EB0LOST0001"))));
  settle();
  EXPECT_EQ(phone_ops_->requests().size(), 1u);
  for (const auto& entry : service_->journal().entries()) EXPECT_NE(entry.kind, EntryKind::PeerRefused) << entry.detail;
}

TEST_F(E2ePeerDataOpsTest, ASnapshotAskAndAHistoryRequestReachThePhoneWithTheirPriority) {
  const auto asked = run(recover_app_state_snapshot(client_, "regular_low"));
  ASSERT_TRUE(asked) << asked.error().chain_text();
  ASSERT_TRUE(asked->has_value());
  ASSERT_TRUE(spin_until([&] { return phone_ops_->requests().size() == 1; })) << service_->journal().to_text();

  const auto history = run(ferrule::pdo::request_history_on_demand(
      *client_, ferrule::pdo::client_pdo_sender(client_),
      {.chat = *Jid::parse(kPdoContact), .oldest_msg_id = "OLD", .oldest_msg_timestamp_ms = 1, .count = 20}));
  ASSERT_TRUE(history) << history.error().chain_text();
  ASSERT_TRUE(spin_until([&] { return phone_ops_->requests().size() == 2; })) << service_->journal().to_text();

  const auto requests = phone_ops_->requests();
  EXPECT_EQ(requests[0].message_id, **asked) << "the request id is the stanza id";
  EXPECT_EQ(requests[0].push_priority, "high");
  EXPECT_EQ(requests[0].request.syncd_collection_fatal_recovery_request().collection_name(), "regular_low");
  EXPECT_EQ(requests[1].message_id, *history);
  EXPECT_EQ(requests[1].push_priority, "high_force");
  EXPECT_EQ(requests[1].privacy_sensitive, "1");
  EXPECT_EQ(requests[1].enc_type, "pkmsg") << "the phone has not written back: still a pre-key message";
}

class E2ePeerDataOpsWithoutIdentityTest : public E2ePeerDataOpsTest {
 protected:
  bool with_account() const override { return false; }
};

TEST_F(E2ePeerDataOpsWithoutIdentityTest, APreKeyMessageIsRefusedBeforeAnythingIsEncrypted) {
  phone_holds("3EB0LOST0002", "never sent");
  EXPECT_FALSE(run(request_placeholder_resend(client_, lost_message("3EB0LOST0002"))));
  // The session with the phone was built (pending its pre-key) and is left
  // exactly as it was by every refusal: the sender chain never advances.
  ferrule::client::signal_store::SignalStoreAdapter stores(persistence_, client_->signal_cache());
  const auto address = ferrule::ferrobase::libsignal::protocol::with_jid(phone_->device(0)->jid());
  auto stored = [&]() -> std::optional<ferrule::ferrobase::binary::Bytes> {
    auto loaded = run(stores.load_session(address));
    if (!loaded || !*loaded) return std::nullopt;
    return (*loaded)->to_stored(std::nullopt);
  };
  const auto before = stored();
  ASSERT_TRUE(before.has_value()) << "the session set-up ran before the refusal";
  EXPECT_FALSE(run(request_placeholder_resend(client_, lost_message("3EB0LOST0002")))) << "asked again at once";
  EXPECT_EQ(stored(), before);
  settle();
  EXPECT_TRUE(phone_ops_->requests().empty());
  EXPECT_EQ(peer_reads(), 0u);
  EXPECT_TRUE(service_->journal().received(Match::tag("message")).empty()) << "nothing was written";
}

TEST_F(E2ePeerDataOpsWithoutIdentityTest, AnAnsweredSessionCarriesThePeerMessageWithoutAnIdentity) {
  // The phone opens the session: the client reads its pre-key message, so
  // its own next message on the session is a whisper message.
  const auto own = persistence_->device_snapshot();
  ferrule::ferrobase::libsignal::protocol::PreKeyBundle bundle;
  bundle.registration_id = own->registration_id;
  bundle.signed_pre_key_id = own->signed_pre_key_id;
  bundle.signed_pre_key_public = own->signed_pre_key.public_key;
  bundle.signed_pre_key_signature = own->signed_pre_key_signature;
  bundle.identity_key = own->identity_key.public_key;
  auto& phone = *phone_->device(0);
  ASSERT_TRUE(phone.start_session(*Jid::parse(kPdoClientDevice), bundle));
  auto ciphertext = phone.encrypt_for(*Jid::parse(kPdoClientDevice), local::padded_text_message("from the phone"));
  ASSERT_TRUE(ciphertext) << ciphertext.error().message();
  std::vector<Node> encs;
  encs.push_back(local::enc_node(std::move(*ciphertext)));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
  ASSERT_TRUE(service_->push(Script().send(
      local::peer_message_stanza(phone.jid(), "3EB0PHONE01", static_cast<std::uint64_t>(now), std::move(encs)))));
  ASSERT_TRUE(spin_until([&] {
    for (const auto& [id, text] : events_->seen()) {
      if (id == "3EB0PHONE01") return true;
    }
    return false;
  })) << service_->journal().to_text();

  phone_holds("3EB0LOST0003", "kept");
  ASSERT_TRUE(run(request_placeholder_resend(client_, lost_message("3EB0LOST0003"))));
  ASSERT_TRUE(spin_until([&] { return phone_ops_->requests().size() == 1; })) << service_->journal().to_text();
  const auto request = phone_ops_->requests().front();
  EXPECT_EQ(request.enc_type, "msg");
  EXPECT_FALSE(request.device_identity);
}

}  // namespace
}  // namespace ferrule::pdo::operations::e2e
