// The direct-message route over test services and fake peer accounts: LID
// discovery and its failure, the destination under both addressing modes,
// the session addressing computed once per device set, the sessions made
// sure of before the locks, the Signal-address locks shared with the
// receive side, and the login check after the sent-message record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/send/direct/direct_send.h"
#include "ferrule/src/send/direct/direct_services.h"
#include "ferrule/src/send/encrypt/tests/encrypt_fixture.h"
#include "ferrule/src/send/locks/signal_address_locks.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/log_capture.h"

namespace ferrule::send::direct {
namespace {

namespace local = testkit::localservice;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::StoreTask;

/// The sent_messages table only.
class DsMemoryStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  DsMemoryStore() : ForwardingStoreBackend(nullptr) {}
  StoreTask<void> store_sent_message(std::string chat, std::string id, ferrule::ferrobase::binary::Bytes) override {
    stored.emplace_back(std::move(chat), std::move(id));
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  StoreTask<std::optional<ferrule::ferrobase::store_backend::TcTokenEntry>> get_tc_token(std::string) override {
    co_return std::optional<ferrule::ferrobase::store_backend::TcTokenEntry>{};
  }
  std::vector<std::pair<std::string, std::string>> stored;
};

bool ds_logged(const testkit::support::LogCapture& logs, std::string_view prefix) {
  const auto lines = logs.lines();
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(prefix); });
}

class DirectSendTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    alice_ = local::PeerAccount::create(local::KeySource::from_seed("ds-alice"), 15550001111, {.devices = {0, 3}});
    own_ = local::PeerAccount::create(local::KeySource::from_seed("ds-own"), 15559990000, {.devices = {2}});
    for (const auto* account : {alice_.get(), own_.get()}) {
      for (const auto& device : account->devices()) resolver_->peers[device->jid().to_string()] = device.get();
    }
    make_client(true);
    ClientFixture::SetUp();
  }

  void make_client(bool logged_in) {
    ferrule::ferrobase::store::device::Device device;
    if (logged_in) device.pn = Jid::with_user("15559990000").with_device(1);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(wall_));
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_, .persistence = persistence_, .store = store_, .clock = wall_});
  }

  DirectSendServices services() {
    DirectSendServices s;
    s.lid_for_phone = [this](std::string phone) -> Task<std::optional<std::string>> {
      const auto found = lids_.find(phone);
      if (found == lids_.end()) co_return std::nullopt;
      co_return found->second;
    };
    s.resolve_lid_jid = [this](Jid jid) -> Task<Jid> {
      ++lid_resolutions_;
      const auto found = lids_.find(std::string(jid.user.view()));
      if (jid.server != JidServer::Pn || found == lids_.end()) co_return jid;
      Jid lid = Jid::with_user_server(found->second, JidServer::Lid);
      lid.device = jid.device;
      co_return lid;
    };
    s.cached_counterpart = [](Jid) -> Task<std::optional<Jid>> { co_return std::nullopt; };
    s.query_lid = [this](Jid phone) -> Task<std::expected<std::vector<LearntLid>, std::string>> {
      queried_.push_back(phone);
      if (!query_answer) co_return std::unexpected(std::string("timed out"));
      co_return *query_answer;
    };
    s.record_lid = [this](LearntLid pair) -> Task<std::expected<void, std::string>> {
      recorded_.push_back(pair.lid + "=" + pair.phone);
      if (pair.lid == "bad") co_return std::unexpected(std::string("disk full"));
      lids_[pair.phone] = pair.lid;
      co_return std::expected<void, std::string>{};
    };
    s.lid_addressing_enabled = [this]() -> Task<bool> { co_return lid_addressing_; };
    s.resolve_devices = [this](Jid, Jid recipient, Jid, std::optional<Jid>, bool)
        -> Task<std::expected<std::shared_ptr<const ResolvedDevices>, GeneralError>> {
      resolved_for_.push_back(recipient);
      co_return set_;
    };
    s.ensure_sessions = [this](std::vector<Jid> devices) -> Task<std::expected<void, GeneralError>> {
      ensured_.push_back(devices);
      co_return std::expected<void, GeneralError>{};
    };
    s.runtime = runtime_;
    s.resolver = [this] { return std::shared_ptr<ferrule::send::encrypt::EncryptResolver>(resolver_); };
    s.stores = [this] {
      return ferrule::send::encrypt::SignalStores{
          std::shared_ptr<ferrule::send::encrypt::signal_storage::SessionRecordStore>(peer_stores_,
                                                                                     &peer_stores_->sessions),
          std::shared_ptr<ferrule::send::encrypt::signal_storage::IdentityKeyRecordStore>(peer_stores_,
                                                                                         &peer_stores_->identities),
          nullptr};
    };
    return s;
  }

  DirectSendRequest request(Jid to, bool skip_record = true) {
    auto message = std::make_shared<ferroschema::Message>();
    message->set_conversation("hi");
    return DirectSendRequest{.to = std::move(to),
                             .message = std::move(message),
                             .message_id = "3EB0000000000000000001",
                             .timestamp = 1'700'000'000,
                             .skip_sent_record = skip_record};
  }

  std::vector<Jid> all_devices() const {
    return {alice_->device(0)->jid(), alice_->device(3)->jid(), own_->device(2)->jid()};
  }

  std::shared_ptr<DsMemoryStore> store_ = std::make_shared<DsMemoryStore>();
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> wall_ =
      std::make_shared<ferrule::ferrobase::support::ManualClock>(
          ferrule::ferrobase::support::Clock::SystemTimePoint(std::chrono::seconds(1'700'000'000)));
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::unique_ptr<local::PeerAccount> alice_;
  std::unique_ptr<local::PeerAccount> own_;
  std::shared_ptr<ferrule::send::encrypt::test::FakeEncryptResolver> resolver_ =
      std::make_shared<ferrule::send::encrypt::test::FakeEncryptResolver>();
  std::shared_ptr<local::PeerStores> peer_stores_ =
      std::make_shared<local::PeerStores>(ferrule::send::encrypt::test::encrypt_test_client_identity(), 4242);
  std::shared_ptr<const ResolvedDevices> set_ = std::make_shared<const ResolvedDevices>(
      std::vector<Jid>{Jid::with_user("15550001111"), Jid::with_user("15550001111").with_device(3),
                       Jid::with_user("15559990000").with_device(2)},
      2);
  std::map<std::string, std::string> lids_;
  std::optional<std::vector<LearntLid>> query_answer;
  bool lid_addressing_ = false;
  int lid_resolutions_ = 0;
  std::vector<Jid> queried_;
  std::vector<std::string> recorded_;
  std::vector<Jid> resolved_for_;
  std::vector<std::vector<Jid>> ensured_;
};

TEST_F(DirectSendTest, AFailedLidQueryFallsBackToThePhoneNumber) {
  testkit::support::LogCapture logs("ferrule::send");
  const auto s = services();
  const auto prepared = wait(prepare_direct_with(s, client_, request(Jid::with_user("15550001111"))));
  ASSERT_TRUE(prepared) << prepared.error().chain_text();
  ASSERT_EQ(queried_.size(), 1U);
  EXPECT_TRUE(ds_logged(logs, "warning LID query failed for"));
  EXPECT_EQ(prepared->destination, Jid::with_user("15550001111"));
  EXPECT_EQ(*prepared->stanza.attrs[0].value.jid(), Jid::with_user("15550001111"));
  EXPECT_EQ(prepared->recipient_device_count, 2U);
  EXPECT_EQ(prepared->encrypted_count, 2U);
  EXPECT_EQ(prepared->devices, set_);
  // Sessions were made sure of for every device, in device order, once.
  ASSERT_EQ(ensured_.size(), 1U);
  EXPECT_EQ(ensured_[0], all_devices());
}

TEST_F(DirectSendTest, LearntLidsAddressTheChatByLidAndTargetsAreComputedOnce) {
  query_answer = std::vector<LearntLid>{{.lid = "bad", .phone = "15550009999"}, {.lid = "700111", .phone = "15550001111"}};
  lid_addressing_ = true;
  testkit::support::LogCapture logs("ferrule::send");
  const auto s = services();
  const auto first = wait(prepare_direct_with(s, client_, request(Jid::with_user("15550001111"))));
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(recorded_, (std::vector<std::string>{"bad=15550009999", "700111=15550001111"}));
  EXPECT_TRUE(ds_logged(logs, "warning Failed to persist LID mapping"));
  const Jid lid_chat = Jid::with_user_server("700111", JidServer::Lid);
  EXPECT_EQ(first->destination, lid_chat);
  EXPECT_EQ(resolved_for_.back(), lid_chat);
  // The alice devices are addressed by their LID form for their sessions.
  const auto targets = set_->session_targets();
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(targets->alternates[1], Jid::with_user_server("700111", JidServer::Lid).with_device(3));
  EXPECT_TRUE(std::ranges::is_sorted(targets->lock_order));
  EXPECT_EQ(ensured_.back(), targets->alternates);

  // A second send: the LID is cached (no query), the targets are reused.
  const int resolutions = lid_resolutions_;
  const auto second = wait(prepare_direct_with(s, client_, request(Jid::with_user("15550001111"))));
  ASSERT_TRUE(second) << second.error().chain_text();
  EXPECT_EQ(queried_.size(), 1U);
  EXPECT_EQ(lid_resolutions_, resolutions + 1) << "only the recipient is resolved again, not the device set";
}

TEST_F(DirectSendTest, TheSendWaitsForADecryptionHoldingOneOfItsAddresses) {
  const auto s = services();
  auto decrypting = wait(ferrule::send::locks::lock_address(*client_, alice_->device(3)->jid()));
  auto sending = start(prepare_direct_with(s, client_, request(Jid::with_user("15550001111"))));
  settle();
  EXPECT_FALSE(sending->has_value());
  EXPECT_EQ(ensured_.size(), 1U) << "sessions are set up before the locks";
  decrypting.hold.release();
  drive_until([&] { return sending->has_value(); });
  ASSERT_TRUE(**sending) << (*sending)->error().chain_text();
  // Released before the stanza is handed back.
  const auto again = wait(ferrule::send::locks::lock_device_sessions(*client_, all_devices()));
  EXPECT_EQ(again.size(), 3U);
}

TEST_F(DirectSendTest, StatusSendsAndTheLoginCheck) {
  const auto s = services();
  auto status = request(Jid::with_user("15550001111"), false);
  status.status_send = true;
  const auto prepared = wait(prepare_direct_with(s, client_, std::move(status)));
  ASSERT_TRUE(prepared) << prepared.error().chain_text();
  EXPECT_EQ(prepared->devices, nullptr);
  EXPECT_TRUE(prepared->devices_without_ciphertext.empty());
  EXPECT_FALSE(prepared->issue_tc_token);
  ASSERT_EQ(store_->stored.size(), 1U);
  EXPECT_EQ(store_->stored[0].first, "status@broadcast");

  client_->disconnect();
  make_client(false);
  const auto refused = wait(prepare_direct_with(s, client_, request(Jid::with_user("15550001111"), false)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "client is not logged in");
  EXPECT_EQ(store_->stored.size(), 2U) << "the record is kept before the login check";
  EXPECT_EQ(store_->stored[1].first, Jid::with_user("15550001111").to_string());
}

}  // namespace
}  // namespace ferrule::send::direct
