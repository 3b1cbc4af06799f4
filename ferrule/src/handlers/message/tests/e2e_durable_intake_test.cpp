// End-to-end: no received message is acknowledged before something durable
// holds it, also for a client whose application installed no durability
// hook of its own and keeps messages by subscribing to the event bus.
//
// A fake peer of the local test service sends a real Signal message to the
// client; the application's archive (a subscriber) is "killed" while it
// takes the message: from that instant nothing the client does reaches its
// store or the service, as when the process dies. A second client is then
// built over the same store file; the service delivers the unacknowledged
// message again, the Signal state reports it as already processed where it
// was written, and the message is replayed from its pending-inbound row:
// the archive stores it and only then does its receipt reach the service.
// Live and offline deliveries alike.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/frame_sink.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/message/message_handler.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_messages.h"

namespace ferrule::handlers::message::e2e {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::IdentityEntry;
using ferrule::ferrobase::store_backend::Key32;
using ferrule::ferrobase::store_backend::MessageSecretEntry;
using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::PendingInboundKey;
using ferrule::ferrobase::store_backend::SignalRecordEntry;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;

constexpr const char* kDurableClientDevice = "15550004321:9@u.zaravuzu.net";

/// The client's store; once halted (the process is dead) no write reaches
/// the file any more.
class DurableHaltableStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;

  void halt() { halted_ = true; }

  StoreTask<void> store_pending_inbound_batch(std::vector<PendingInboundEntry> entries) override {
    return halted_ ? dead() : ForwardingStoreBackend::store_pending_inbound_batch(std::move(entries));
  }
  StoreTask<void> store_pending_inbound(std::string chat, std::string sender, std::string id, Bytes message) override {
    return halted_ ? dead()
                   : ForwardingStoreBackend::store_pending_inbound(std::move(chat), std::move(sender), std::move(id),
                                                                   std::move(message));
  }
  StoreTask<void> delete_pending_inbound_batch(std::vector<PendingInboundKey> keys) override {
    return halted_ ? dead() : ForwardingStoreBackend::delete_pending_inbound_batch(std::move(keys));
  }
  StoreTask<void> delete_pending_inbound(std::string chat, std::string sender, std::string id) override {
    return halted_ ? dead()
                   : ForwardingStoreBackend::delete_pending_inbound(std::move(chat), std::move(sender), std::move(id));
  }
  StoreTask<void> put_sessions_batch(std::vector<SignalRecordEntry> entries) override {
    return halted_ ? dead() : ForwardingStoreBackend::put_sessions_batch(std::move(entries));
  }
  StoreTask<void> session_write(std::string address, Bytes record) override {
    return halted_ ? dead() : ForwardingStoreBackend::session_write(std::move(address), std::move(record));
  }
  StoreTask<void> delete_sessions_batch(std::vector<std::string> addresses) override {
    return halted_ ? dead() : ForwardingStoreBackend::delete_sessions_batch(std::move(addresses));
  }
  StoreTask<void> put_identities_batch(std::vector<IdentityEntry> entries) override {
    return halted_ ? dead() : ForwardingStoreBackend::put_identities_batch(std::move(entries));
  }
  StoreTask<void> identity_write(std::string address, Key32 key) override {
    return halted_ ? dead() : ForwardingStoreBackend::identity_write(std::move(address), std::move(key));
  }
  StoreTask<void> delete_identities_batch(std::vector<std::string> addresses) override {
    return halted_ ? dead() : ForwardingStoreBackend::delete_identities_batch(std::move(addresses));
  }
  StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) override {
    return halted_ ? dead() : ForwardingStoreBackend::remove_prekeys_batch(std::move(ids));
  }
  StoreTask<void> remove_prekey(std::uint32_t id) override {
    return halted_ ? dead() : ForwardingStoreBackend::remove_prekey(id);
  }
  StoreTask<void> put_sender_keys_batch(std::vector<SignalRecordEntry> entries) override {
    return halted_ ? dead() : ForwardingStoreBackend::put_sender_keys_batch(std::move(entries));
  }
  StoreTask<void> put_msg_secrets(std::vector<MessageSecretEntry> entries) override {
    return halted_ ? dead() : ForwardingStoreBackend::put_msg_secrets(std::move(entries));
  }
  StoreTask<void> save_device_data(ferrule::ferrobase::store::device::Device device) override {
    return halted_ ? dead() : ForwardingStoreBackend::save_device_data(std::move(device));
  }

 private:
  static StoreTask<void> dead() { co_return std::unexpected(StoreError::validation("the process is gone")); }
  std::atomic<bool> halted_{false};
};

/// The client's connection; once halted nothing more reaches the service.
class DurableHaltableSink final : public ferrule::client::FrameSink {
 public:
  explicit DurableHaltableSink(std::shared_ptr<ferrule::client::FrameSink> inner) : inner_(std::move(inner)) {}
  void halt() { halted_ = true; }
  ferrule::ferrobase::support::Task<std::expected<void, ferrule::client::ClientError>> send_frame(
      ferrule::client::SharedBytes plaintext) override {
    if (halted_) co_return std::unexpected(ferrule::client::ClientError::not_connected());
    auto sending = inner_->send_frame(std::move(plaintext));
    co_return co_await std::move(sending);
  }

 private:
  std::shared_ptr<ferrule::client::FrameSink> inner_;
  std::atomic<bool> halted_{false};
};

/// The application's archive: every message it takes from the event bus,
/// in order. It dies while taking `die_on` the first time it sees it.
class DurableArchive final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const auto* message = std::get_if<ferrule::events::Message>(event.get());
    if (message == nullptr) return;
    for (const auto& received : message->messages) {
      if (received.info->id == die_on && !died) {
        died = true;
        if (on_death) on_death();
        return;  // the process is gone: nothing of this batch is kept
      }
    }
    const std::lock_guard lock(mutex_);
    for (const auto& received : message->messages) {
      kept_.push_back(received.info->id + ":" + received.content->conversation());
      if (acked_already && acked_already(received.info->id)) acked_before_kept_.push_back(received.info->id);
    }
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
  [[nodiscard]] std::vector<std::string> kept() const {
    const std::lock_guard lock(mutex_);
    return kept_;
  }
  [[nodiscard]] std::vector<std::string> acked_before_kept() const {
    const std::lock_guard lock(mutex_);
    return acked_before_kept_;
  }

  std::string die_on;
  bool died = false;
  std::function<void()> on_death;
  std::function<bool(const std::string&)> acked_already;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> kept_;
  std::vector<std::string> acked_before_kept_;
};

struct DurableCase {
  const char* name;
  bool offline;
};
void PrintTo(const DurableCase& value, std::ostream* out) {
  *out << value.name;
}

class E2eDurableIntakeTest : public ferrule::client::test::WiredClientFixture,
                             public ::testing::WithParamInterface<DurableCase> {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-durable-intake"});
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    file_store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(store_dir_.path() / "session.db"));
    ASSERT_NE(file_store_, nullptr);
    archive_->acked_already = [this](const std::string& id) { return acked(id) > 0; };
  }

  /// One life of the client: a new client over the store file, with the
  /// receive pipeline and no durability hook of the application's own,
  /// logged in over a new connection (the `life`-th handshake).
  void start_life(std::size_t life) {
    store_life_ = std::make_shared<DurableHaltableStore>(file_store_);
    store_ = store_life_;
    auto opened = run(ferrule::store::persistence_manager::PersistenceManager::open(store_, shared_clock()));
    ASSERT_TRUE(opened);
    persistence_ = *opened;
    auto bus = ferrule::events::EventBus::create();
    bus->subscribe(archive_, ferrule::events::InterestMask::all()).detach();
    client_ = Client::create({.runtime = runtime_,
                              .events = bus,
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create(),
                              .clock = mutable_clock()});
    run(persistence_->modify_device(device::SetPn{*Jid::parse(kDurableClientDevice)}));
    ASSERT_TRUE(run(persistence_->flush()));
    ASSERT_TRUE(client_->install_caches(
        std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}))));
    ASSERT_TRUE(install_message_handler(*client_));
    auto dispatcher = ferrule::message::dispatch::MessageDispatcher::install(client_);
    batch_ = ferrule::message::commit_batch::CommitBatch::install(client_, dispatcher->with_receipt_hook({}));

    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_,
                                           login_payload(), anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(life);
    sink_life_ = std::make_shared<DurableHaltableSink>(std::make_shared<ferrule::client::test::WireSink>(wire_.get()));
    reader_ended_ = std::make_shared<CancelToken>(io_.get_executor());
    client_->begin_run();
    client_->attach_connection(sink_life_);
    boost::asio::co_spawn(io_, read_loop(this, wire_.get(), client_, reader_ended_),
                          ferrule::ferrobase::support::log_stray_exception{"durable intake reader"});
    client_->set_connected(true);
    client_->set_logged_in(true);
    if (!GetParam().offline) batch_->complete_live_transition();
    archive_->on_death = [store = store_life_, sink = sink_life_] {
      store->halt();
      sink->halt();
    };
  }

  /// The process dies: its store and connection are cut at once (the
  /// archive did that at the instant of death); the service sees the
  /// connection close. The dead client runs no teardown of its own.
  void end_life() {
    store_life_->halt();
    sink_life_->halt();
    run(wire_->disconnect());
    run([](std::shared_ptr<CancelToken> ended) -> ferrule::ferrobase::support::Task<void> {
      co_await ended->cancelled();
    }(reader_ended_));
    settle();
    dead_.push_back(client_);
    client_.reset();
    wire_.reset();
  }

  void route(std::shared_ptr<const Node> node) override {
    if (!client_) return;
    client_->runtime()->spawn(client_->process_node(Node(*node)), "durable intake stanza");
  }

  /// The peer's text message `id`, encrypted for the client.
  Node peer_text(const std::string& id, std::string_view text) {
    auto ciphertext =
        peer_->device(0)->encrypt_for(*Jid::parse(kDurableClientDevice), local::padded_text_message(text));
    EXPECT_TRUE(ciphertext) << ciphertext.error().message();
    std::vector<Node> encs;
    encs.push_back(local::enc_node(std::move(*ciphertext)));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    return local::peer_message_stanza(peer_->device(0)->jid(), id, static_cast<std::uint64_t>(now), std::move(encs));
  }
  /// `stanza` as the service delivers it: from the offline queue or live.
  Node as_delivered(Node stanza) {
    if (GetParam().offline) {
      stanza.attrs.insert(ferrule::ferrobase::binary::CompactText::from_static("offline"),
                          ferrule::ferrobase::binary::CompactText::from_static("1"));
    }
    return stanza;
  }
  /// Delivers `stanzas` and waits until the client has taken them: live,
  /// until `archived` messages are archived; offline, until the drain holds
  /// them, then the end of the offline delivery commits the drain.
  void deliver(const std::vector<Node>& stanzas, std::size_t archived) {
    // Each offline delivery is a drain of its own, as after a reconnect.
    if (GetParam().offline && !batch_->drain_active()) static_cast<void>(batch_->drop_uncommitted());
    for (const auto& stanza : stanzas) ASSERT_TRUE(service_->push(Script().send(as_delivered(stanza))));
    if (GetParam().offline) {
      ASSERT_TRUE(spin_until([&] { return batch_->pending_entries() >= stanzas.size() || archive_->died; }));
      const bool settled = run(batch_->finish_drain(std::nullopt, std::nullopt, true));
      if (!archive_->died) {
        EXPECT_TRUE(settled);
      }
    }
    ASSERT_TRUE(spin_until([&] { return archive_->kept().size() >= archived || archive_->died; }));
    settle();
  }

  /// How many receipts the service has read for `id`.
  std::size_t acked(const std::string& id) {
    std::size_t count = 0;
    for (const auto& receipt : service_->journal().received(Match::tag("receipt"))) {
      if (receipt.attr_str("id")->str() == id) ++count;
      if (const auto* children = receipt.children()) {
        for (const auto& list : *children) {
          if (const auto* items = list.children()) {
            for (const auto& item : *items) count += item.attr_str("id")->str() == id ? 1 : 0;
          }
        }
      }
    }
    return count;
  }

  bool pending_row(const std::string& id) {
    auto row = run(file_store_->get_pending_inbound(peer_->device(0)->jid().to_string(),
                                                    peer_->device(0)->jid().to_string(), id));
    EXPECT_TRUE(row);
    return row && row->has_value();
  }

  void start_peer_session() {
    const auto own = persistence_->device_snapshot();
    ferrule::ferrobase::libsignal::protocol::PreKeyBundle bundle;
    bundle.registration_id = own->registration_id;
    bundle.signed_pre_key_id = own->signed_pre_key_id;
    bundle.signed_pre_key_public = own->signed_pre_key.public_key;
    bundle.signed_pre_key_signature = own->signed_pre_key_signature;
    bundle.identity_key = own->identity_key.public_key;
    ASSERT_TRUE(peer_->device(0)->start_session(*Jid::parse(kDurableClientDevice), bundle));
  }

  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> file_store_;
  std::shared_ptr<DurableHaltableStore> store_life_;
  std::shared_ptr<DurableHaltableSink> sink_life_;
  std::shared_ptr<ferrule::message::commit_batch::CommitBatch> batch_;
  std::shared_ptr<DurableArchive> archive_ = std::make_shared<DurableArchive>();
  std::vector<std::shared_ptr<Client>> dead_;
  std::unique_ptr<local::PeerAccount> peer_ = local::PeerAccount::create(
      local::KeySource::from_seed("e2e-durable-peer"), 15550007777, {.devices = {0}, .one_time_pre_keys = 2});
};

TEST_P(E2eDurableIntakeTest, AMessageWhoseArchiveDiedIsRedeliveredAndStoredNotTakenForProcessed) {
  start_life(1);
  start_peer_session();
  const Node first = peer_text("3EB0KEPT", "before");
  const Node second = peer_text("3EB0KILL", "while dying");
  archive_->die_on = "3EB0KILL";

  deliver({first}, 1);
  ASSERT_TRUE(spin_until([&] { return acked("3EB0KEPT") == 1; }));
  deliver({second}, 2);
  ASSERT_TRUE(archive_->died) << "the archive never saw the second message";
  EXPECT_THAT(archive_->kept(), ::testing::ElementsAre("3EB0KEPT:before"));
  EXPECT_EQ(acked("3EB0KILL"), 0u) << "a message nobody kept must not be acknowledged";
  end_life();
  EXPECT_TRUE(pending_row("3EB0KILL")) << "the store holds the message the archive never took";

  // The service delivers what was not acknowledged again, byte for byte.
  start_life(2);
  deliver({second}, 2);
  ASSERT_TRUE(spin_until([&] { return acked("3EB0KILL") == 1; }));
  EXPECT_THAT(archive_->kept(), ::testing::ElementsAre("3EB0KEPT:before", "3EB0KILL:while dying"));
  EXPECT_TRUE(archive_->acked_before_kept().empty()) << "a receipt left before its message was kept";
  EXPECT_EQ(acked("3EB0KEPT"), 1u);
  EXPECT_FALSE(pending_row("3EB0KILL")) << "the row goes once the message is kept";
}

INSTANTIATE_TEST_SUITE_P(Deliveries, E2eDurableIntakeTest,
                         ::testing::Values(DurableCase{"live", false}, DurableCase{"offline", true}),
                         [](const ::testing::TestParamInfo<DurableCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ferrule::handlers::message::e2e
