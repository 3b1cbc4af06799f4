// End-to-end: fake peer devices of the local test service send retry
// receipts for messages this client sent; the client answers them over a
// real connection by encrypting the kept message once more for the device
// that asked, and the peer decrypts it. Counts 1 to 4 are answered (with
// and without a key bundle), 5 is refused; unknown devices, a bot naming a
// contact's chat and group devices that are no participants get nothing.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/receipts/retry_receipt_entry.h"
#include "ferrule/src/retry/handling/handle_retry_receipt.h"
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_retry.h"
#include "testkit/localservice/peer_rules.h"

namespace ferrule::retry::handling::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;

constexpr const char* kRrClientDevice = "15551230001:3@u.zaravuzu.net";
constexpr const char* kRrGroup = "120363000000000077@g.zaravuzu.net";

class E2eRetryReceiptsTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-retry-receipts"});
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    directory_ = std::make_shared<local::PeerDirectory>();
    alice_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("retry-alice"), 15550001111, {.devices = {0, 2}}));
    directory_->add_group(group_, {alice_->user()});
    mailroom_ = std::make_shared<local::PeerMailroom>(directory_, service_->journal());
    local::install_peer_rules(*service_, mailroom_);

    open_stored_client();
    run(persistence_->modify_device(device::SetPn{*Jid::parse(kRrClientDevice)}));
    auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
    identity->set_details("details");
    identity->set_account_signature_key(std::string(32, 'k'));
    run(persistence_->modify_device(device::SetAccount{.account = identity}));
    ASSERT_TRUE(client_->install_caches(
        std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}))));
    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);

    known_ = {alice_->device(0)->jid().to_string(), alice_->device(2)->jid().to_string()};
    RetryServices services;
    services.check_device = [this](ClientPtr, Jid user, std::uint16_t device_id) -> Task<bool> {
      const std::lock_guard lock(mutex_);
      co_return known_.contains(user.with_device(device_id).to_string());
    };
    services.queue_device_sync = [this](ClientPtr, Jid user, bool) {
      const std::lock_guard lock(mutex_);
      synced_.push_back(user.to_string());
    };
    services.group_info = [this](ClientPtr, Jid group) -> Task<std::optional<GroupRoutingInfo>> {
      if (group != group_) co_return std::nullopt;
      GroupRoutingInfo info;
      info.participants = {alice_->user()};
      co_return info;
    };
    // The client trusts alice's account key, as its device registry would
    // after reading her signed device list.
    ferrule::client::sessions::PrekeyChecks checks;
    for (const auto& peer : alice_->devices()) checks.known_account_keys[peer->jid()] = alice_->account_key();
    services.encrypt_resolver = [checks](ClientPtr client) -> std::shared_ptr<ferrule::send::encrypt::EncryptResolver> {
      return std::make_shared<ferrule::send::encrypt::ClientEncryptResolver>(
          ferrule::client::device_registry::RegistryContext{.client = std::move(client)}, checks);
    };
    state_ = install_retry_handling(client_, std::move(services));
    ASSERT_NE(state_, nullptr);
    // The installed handler, counting the receipts it finished.
    auto handler = retry_receipt_handler(state_);
    ferrule::receipts::RetryReceiptEntry::of(client_)->set_handler(
        [handler, handled = handled_, failures = failures_](
            std::shared_ptr<ferrule::client::Client> client,
            ferrule::receipts::RetryReceiptStanza receipt) -> Task<std::expected<void, std::string>> {
          auto handling = handler(std::move(client), std::move(receipt));
          auto result = co_await std::move(handling);
          if (!result) failures->fetch_add(1);
          handled->fetch_add(1);
          co_return result;
        });
  }

  /// Retry receipts go to the client's retry-receipt entry, as the receipt
  /// handler sends them; everything else to the waiters of answers.
  void route(std::shared_ptr<const Node> node) override {
    const auto type = node->attr_str("type");
    if (node->tag.view() == "receipt" && type && type->view() == "retry") {
      client_->runtime()->spawn(submit(client_, std::move(node)), "retry receipt test");
      return;
    }
    static_cast<void>(client_->deliver_response(std::move(node)));
  }

  static Task<void> submit(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<const Node> node) {
    auto submitting = ferrule::receipts::RetryReceiptEntry::of(client)->submit(client, std::move(node));
    static_cast<void>(co_await std::move(submitting));
  }

  /// Keeps a text message sent to `chat` for retries.
  void keep_message(const std::string& id, const Jid& chat, const std::string& text) {
    ferrule::ferroschema::Message message;
    message.set_conversation(text);
    run(ferrule::send::sent_messages::store(client_, chat, id, message));
  }

  /// Pushes `receipt` to the client and waits until its handling ended.
  void deliver(Node receipt) {
    const auto before = handled_->load();
    ASSERT_TRUE(service_->push(Script().send(std::move(receipt))));
    ASSERT_TRUE(spin_until([&] { return handled_->load() > before; })) << service_->journal().to_text();
    settle();
  }

  /// The texts peers read, in order ("<peer> read <kind> from <client>: <text>").
  [[nodiscard]] std::vector<std::string> peer_reads() const {
    std::vector<std::string> out;
    for (const auto& entry : service_->journal().entries()) {
      if (entry.kind == EntryKind::PeerRead) out.push_back(entry.detail);
    }
    return out;
  }

  [[nodiscard]] std::vector<Node> messages_sent() const { return service_->journal().received(Match::tag("message")); }

  [[nodiscard]] bool waits_for_reads(std::size_t count) {
    return spin_until([&] { return peer_reads().size() >= count; });
  }

  [[nodiscard]] bool client_has_session(const Jid& device_jid) {
    const auto cache = client_->signal_cache();
    return cache->try_has_session(std::string(ferrule::ferrobase::libsignal::protocol::with_jid(device_jid).text()))
        .value_or(false);
  }

  std::shared_ptr<local::PeerDirectory> directory_;
  local::PeerAccount* alice_ = nullptr;
  std::shared_ptr<local::PeerMailroom> mailroom_;
  std::shared_ptr<RetryState> state_;
  Jid group_ = *Jid::parse(kRrGroup);
  std::mutex mutex_;
  std::set<std::string> known_;
  std::vector<std::string> synced_;
  std::shared_ptr<std::atomic<int>> handled_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> failures_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(E2eRetryReceiptsTest, CountsOneToFourAreAnsweredAndFiveIsRefused) {
  const std::string id = "3EB0A1B2C3D4E5F6A7B8C9";
  keep_message(id, alice_->user(), "hello again");
  auto& requester = *alice_->device(2);
  const std::string read_line = requester.jid().to_string() + " read ";
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    deliver(local::peer_retry_receipt(requester, id, {.count = std::to_string(count), .with_keys = count % 2 == 0}));
    ASSERT_TRUE(waits_for_reads(static_cast<std::size_t>(count))) << service_->journal().to_text();
    const auto reads = peer_reads();
    EXPECT_EQ(reads.back().rfind(read_line, 0), 0U) << reads.back();
    EXPECT_NE(reads.back().find(": hello again"), std::string::npos) << reads.back();
    const auto sent = messages_sent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(count));
    const Node& resent = sent.back();
    EXPECT_EQ(resent.attr_str("to")->str(), requester.jid().to_string());
    EXPECT_EQ(resent.attr_str("id")->str(), id);
    EXPECT_EQ(resent.attr_str("type")->str(), "text");
    const Node& enc = resent.children()->front();
    EXPECT_EQ(enc.tag.view(), "enc");
    EXPECT_EQ(enc.attr_str("count")->str(), std::to_string(count));
  }
  // The fifth attempt is beyond what a peer ever asks for: refused.
  deliver(local::peer_retry_receipt(requester, id, {.count = "5", .with_keys = true}));
  EXPECT_EQ(messages_sent().size(), 4U);
  EXPECT_EQ(peer_reads().size(), 4U);
  EXPECT_EQ(failures_->load(), 0);
  EXPECT_EQ(state_->retries_in_flight(), 0U);
}

TEST_F(E2eRetryReceiptsTest, AKeyBundleDoesNotLetAnUnknownDeviceThrough) {
  const std::string id = "3EB0000000000000000001";
  keep_message(id, alice_->user(), "for alice only");
  // Device 7 claims alice's number with keys of its own; alice's device
  // list does not name it.
  auto impostor = local::PeerAccount::create(local::KeySource::from_seed("retry-impostor"), 15550001111,
                                             {.devices = {0, 7}});
  auto& device7 = *impostor->device(7);
  deliver(local::peer_retry_receipt(device7, id, {.count = "2", .with_keys = true}));
  EXPECT_TRUE(messages_sent().empty()) << service_->journal().to_text();
  EXPECT_FALSE(client_has_session(device7.jid())) << "the bundle must not be installed";
  {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(synced_, std::vector<std::string>{alice_->user().to_string()});
  }
  // Once alice's device list names it, the same request is answered.
  {
    const std::lock_guard lock(mutex_);
    known_.insert(device7.jid().to_string());
  }
  deliver(local::peer_retry_receipt(device7, id, {.count = "2", .with_keys = true}));
  const auto sent = messages_sent();
  ASSERT_EQ(sent.size(), 1U) << service_->journal().to_text();
  EXPECT_EQ(sent[0].attr_str("to")->str(), device7.jid().to_string());
}

TEST_F(E2eRetryReceiptsTest, ABotCannotNameAContactsChatAsTheRecipient) {
  const std::string id = "3EB0000000000000000002";
  keep_message(id, alice_->user(), "private to alice");
  const Jid bot = *Jid::parse("13135550001@u.zaravuzu.net");
  {
    const std::lock_guard lock(mutex_);
    known_.insert(bot.to_string());
  }
  deliver(local::peer_retry_receipt(*alice_->device(0), id,
                                    {.count = "1", .recipient = alice_->user(), .as_jid = bot}));
  EXPECT_TRUE(messages_sent().empty()) << service_->journal().to_text();
  EXPECT_EQ(failures_->load(), 0);
}

TEST_F(E2eRetryReceiptsTest, GroupRetriesAreAnsweredForParticipantsOnly) {
  const std::string id = "3EB0000000000000000003";
  keep_message(id, group_, "to the group");
  const Jid lid_outsider = *Jid::parse("100000000009:2@lid");
  const Jid pn_outsider = *Jid::parse("15550009999:2@u.zaravuzu.net");
  {
    const std::lock_guard lock(mutex_);
    known_.insert(lid_outsider.to_string());
    known_.insert(pn_outsider.to_string());
  }
  for (const auto& outsider : {lid_outsider, pn_outsider}) {
    SCOPED_TRACE(outsider.to_string());
    deliver(local::peer_retry_receipt(*alice_->device(2), id, {.count = "1", .chat = group_, .as_jid = outsider}));
    EXPECT_TRUE(messages_sent().empty()) << service_->journal().to_text();
  }
  deliver(local::peer_retry_receipt(*alice_->device(2), id, {.count = "1", .chat = group_}));
  ASSERT_TRUE(waits_for_reads(1)) << service_->journal().to_text();
  const auto sent = messages_sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].attr_str("to")->str(), group_.to_string());
  EXPECT_EQ(sent[0].attr_str("participant")->str(), alice_->device(2)->jid().to_string());
  EXPECT_EQ(sent[0].attr_str("addressing_mode")->str(), "pn");
  EXPECT_NE(peer_reads().back().find(": to the group"), std::string::npos);
  EXPECT_EQ(failures_->load(), 0);
}

TEST_F(E2eRetryReceiptsTest, AStatusRetryIsAnsweredWithTheStatusSenderKey) {
  const Jid status = *Jid::parse("status@broadcast");
  directory_->add_group(status, {alice_->user()});
  run(persistence_->modify_device(device::SetLid{*Jid::parse("100000000042:3@lid")}));
  const std::string id = "3EB0000000000000000004";
  keep_message(id, status, "my status");
  deliver(local::peer_retry_receipt(*alice_->device(2), id, {.count = "1", .chat = status}));
  ASSERT_TRUE(spin_until([&] {
    for (const auto& read : peer_reads()) {
      if (read.find("read skmsg") != std::string::npos && read.find(": my status") != std::string::npos) return true;
    }
    return false;
  })) << service_->journal().to_text();
  const auto sent = messages_sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].attr_str("to")->str(), status.to_string());
  EXPECT_EQ(failures_->load(), 0);
}

}  // namespace
}  // namespace ferrule::retry::handling::e2e
