// decrypt_fixture.h - the receive decryption against fake peers with real
// Signal state: a client over a real store, Signal cache and caches, whose
// neighbouring services are fakes that record what the decryption asks of
// them (plaintexts handed on, nacks, retry receipts, acknowledgements,
// replays, device syncs, identity follow-ups), and the events it publishes.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_TESTS_DECRYPT_FIXTURE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_TESTS_DECRYPT_FIXTURE_H

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/tests/adapter_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"
#include "ferrule/src/message/receive/decrypt/process_enc_nodes.h"

namespace ferrule::message::receive::decrypt::testing {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using classify::ClassifiedMessage;
using classify::DecryptFailureReason;
using classify::EncNodeEntry;
using classify::EncType;
using ferrule::client::signal_store::testing::AdapterFixture;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::Bytes;

/// Every event the client publishes.
class EventRecorder final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const std::lock_guard lock(mutex_);
    events.push_back(std::move(event));
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
  /// The reasons of the DecryptFailure events, in order.
  std::vector<DecryptFailureReason> failures() const {
    const std::lock_guard lock(mutex_);
    std::vector<DecryptFailureReason> out;
    for (const auto& e : events) {
      if (const auto* f = std::get_if<ferrule::events::DecryptFailure>(e.get())) {
        out.push_back(static_cast<DecryptFailureReason>(f->reason));
      }
    }
    return out;
  }
  std::size_t undecryptable() const {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<ferrule::events::UndecryptableMessage>(*e) ? 1 : 0;
    return n;
  }
  mutable std::mutex mutex_;
  std::vector<ferrule::events::SharedClientEvent> events;
};

/// What the fake services saw.
struct Seen {
  std::vector<plaintext::DecryptedChild> plaintexts;
  std::vector<std::int32_t> nacks;
  std::vector<RetryRequest> retries;
  int acks = 0;
  int replays = 0;
  int receipts = 0;
  int flush_schedules = 0;
  std::vector<Jid> device_syncs;
  std::vector<Jid> identity_follow_ups;
  std::vector<Jid> tctoken_reissues;
  std::vector<std::pair<std::string, std::string>> migrations;
};

class DecryptFixture : public AdapterFixture {
 public:
  void SetUp() override {
    AdapterFixture::SetUp();
    runtime_ = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                          pool_.get_executor());
    bus_ = ferrule::events::EventBus::create();
    bus_->subscribe(recorder_, ferrule::events::InterestMask::all()).detach();
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_,
         .events = bus_,
         .persistence = persistence_,
         .store = backend_,
         .signal_cache = cache_,
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    caches_ = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    client_->install_caches(caches_);
    hooks_ = make_hooks();
  }
  void TearDown() override {
    hooks_.reset();
    client_.reset();
    AdapterFixture::TearDown();
  }

  std::shared_ptr<DecryptHooks> make_hooks() {
    auto hooks = std::make_shared<DecryptHooks>();
    hooks->handle_plaintext = [this](ClientPtr, plaintext::DecryptedChild child)
        -> Task<std::expected<plaintext::PlaintextOutcome, plaintext::PlaintextError>> {
      const bool fail = fail_plaintext_at_ == static_cast<int>(seen_.plaintexts.size());
      const bool skdm = skdm_only_;
      seen_.plaintexts.push_back(std::move(child));
      if (fail) co_return std::unexpected(plaintext::PlaintextError{});
      co_return plaintext::PlaintextOutcome{.plaintext_dispatched = !skdm, .skdm_only = skdm};
    };
    hooks->replay = [this](ClientPtr, InfoPtr) -> Task<bool> {
      ++seen_.replays;
      co_return true;
    };
    hooks->queue_delivery_receipt = [this](ClientPtr, InfoPtr) { ++seen_.receipts; };
    hooks->spawn_nack = [this](ClientPtr, InfoPtr, StanzaPtr, MessageFailureReason reason) {
      seen_.nacks.push_back(reason.code());
    };
    hooks->send_retry_receipt = [this](ClientPtr, RetryRequest request)
        -> Task<std::expected<ferrule::retry::RetryOutcome, GeneralError>> {
      seen_.retries.push_back(request);
      co_return ferrule::retry::RetryOutcome{.sent = true, .keys_included = request.count >= 2};
    };
    hooks->send_transport_ack = [this](ClientPtr, StanzaPtr) -> Task<void> {
      ++seen_.acks;
      co_return;
    };
    hooks->check_device = [this](ClientPtr, Jid, std::uint16_t) -> Task<bool> { co_return device_known_; };
    hooks->queue_device_sync = [this](ClientPtr, InfoPtr info) {
      seen_.device_syncs.push_back(info->source.sender.to_bare());
    };
    hooks->identity_changed = [this](ClientPtr, Jid device) { seen_.identity_follow_ups.push_back(device); };
    hooks->reissue_tctoken = [this](ClientPtr, Jid user) { seen_.tctoken_reissues.push_back(user); };
    hooks->phone_for_lid = [this](std::string lid) -> Task<std::optional<std::string>> {
      const auto found = lid_to_phone_.find(lid);
      if (found == lid_to_phone_.end()) co_return std::nullopt;
      co_return found->second;
    };
    hooks->migrate_pn_state_to_lid = [this](std::string lid, std::string phone) -> Task<bool> {
      seen_.migrations.emplace_back(lid, phone);
      if (!migrate_) co_return false;
      auto moving = migrate_(lid, phone);
      co_return co_await std::move(moving);
    };
    hooks->flush_signal_cache = [this](ClientPtr) -> Task<std::expected<void, std::string>> {
      auto flushing = cache_->flush(*backend_);
      auto flushed = co_await std::move(flushing);
      if (!flushed) co_return std::unexpected(flushed.error().message());
      co_return std::expected<void, std::string>{};
    };
    hooks->batched_commit_mode = [](ClientPtr) { return false; };
    hooks->schedule_signal_flush = [this](ClientPtr, std::uint64_t) { ++seen_.flush_schedules; };
    return hooks;
  }

  /// Runs the io_context until nothing is ready (spawned retry tasks end).
  void settle() {
    io_.restart();
    while (io_.poll() > 0) {
    }
  }

  /// The message record of a stanza from `sender` in `chat`.
  static InfoPtr info_of(const Jid& sender, const Jid& chat, std::string id) {
    auto info = std::make_shared<MessageInfo>();
    info->id = std::move(id);
    info->source.sender = sender;
    info->source.chat = chat;
    info->source.is_group = chat.server == JidServer::Group;
    info->timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600));
    return info;
  }

  static EncNodeEntry entry_of(EncType type, const Bytes& bytes, std::uint64_t position) {
    EncNodeEntry entry;
    entry.enc_type = type;
    entry.ciphertext = ferrule::ferrobase::binary::SharedBytes::copy_of(bytes);
    entry.position = position;
    return entry;
  }

  static EncType type_of(const std::string& text) {
    if (text == "pkmsg") return EncType::Pkmsg;
    if (text == "msg") return EncType::Msg;
    if (text == "skmsg") return EncType::Skmsg;
    return EncType::Msmsg;
  }

  /// A classified one-to-one message from `sender` with `entries`.
  static ClassifiedMessage direct(const Jid& sender, std::vector<EncNodeEntry> entries, std::string id = "M1") {
    ClassifiedMessage message;
    message.info = info_of(sender, sender.to_bare(), std::move(id));
    message.sender = sender;
    message.stanza = std::make_shared<const ferrule::ferrobase::binary::Node>();
    for (auto& e : entries) {
      if (e.enc_type == EncType::Skmsg) {
        message.group_entries.push_back(std::move(e));
      } else if (e.enc_type == EncType::Msmsg) {
        message.bot_entries.push_back(std::move(e));
      } else {
        message.session_entries.push_back(std::move(e));
      }
    }
    return message;
  }

  void process(ClassifiedMessage message) {
    run(process_enc_nodes(client_, std::move(message), client_->connection_generation(), hooks_));
    settle();
  }

  /// The client answers `device` once, so that its next messages are whisper messages.
  void answer(testkit::localservice::PeerDevice& device, const Jid& as) {
    auto sealed = run(protocol::message_encrypt(Bytes{1, 1}, protocol::with_jid(device.jid()), *adapter_, *adapter_));
    ASSERT_TRUE(sealed) << sealed.error().message();
    const auto view = protocol::serialized(*sealed);
    const std::string type = std::holds_alternative<protocol::PreKeySignalMessage>(*sealed) ? "pkmsg" : "msg";
    ASSERT_TRUE(device.decrypt_from(as, type, Bytes(view.begin(), view.end())));
  }

  /// A peer with a session to the client (opened with one-time pre-key `id`).
  std::unique_ptr<testkit::localservice::PeerAccount> peer_with_session(std::string_view seed, std::uint32_t id,
                                                                       std::uint64_t phone = 15550001111) {
    auto peer = make_peer(seed, phone);
    EXPECT_TRUE(peer->device(0)->start_session(client_jid_, client_bundle(id)));
    return peer;
  }

  /// One ciphertext of `device` for the client, as an entry.
  EncNodeEntry sealed_by(testkit::localservice::PeerDevice& device, const Bytes& plaintext, std::uint64_t position = 0) {
    const auto sealed = device.encrypt_for(client_jid_, plaintext);
    EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error().text);
    return entry_of(type_of(sealed->type), sealed->bytes, position);
  }

  const Jid client_jid_ = own_device_jid(JidServer::Lid);
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_;
  std::shared_ptr<ferrule::events::EventBus> bus_;
  std::shared_ptr<EventRecorder> recorder_ = std::make_shared<EventRecorder>();
  std::shared_ptr<ferrule::client::Client> client_;
  std::shared_ptr<ferrule::cache::ClientCaches> caches_;
  std::shared_ptr<DecryptHooks> hooks_;
  Seen seen_;
  int fail_plaintext_at_ = -1;
  bool skdm_only_ = false;
  bool device_known_ = true;
  std::map<std::string, std::string> lid_to_phone_;
  std::function<Task<bool>(std::string, std::string)> migrate_;
};

}  // namespace ferrule::message::receive::decrypt::testing

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_TESTS_DECRYPT_FIXTURE_H
