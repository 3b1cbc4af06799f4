// encrypt_fixture.h - the outgoing encryption against fake peer accounts
// with real Signal state: the client's stores are in memory, its resolver
// answers pre-key fetches with the peers' bundles and can refuse devices or
// whole fetches, spoil a bundle's signature and count what the send path
// counts (test use).
#ifndef FERRULE_SRC_SEND_ENCRYPT_TESTS_ENCRYPT_FIXTURE_H
#define FERRULE_SRC_SEND_ENCRYPT_TESTS_ENCRYPT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/request/server_error_code.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/support/run_task.h"

namespace ferrule::send::encrypt::test {

namespace local = testkit::localservice;
using ferrule::ferrobase::binary::JidServer;

/// The resolver of the tests: bundles from the registered peer devices.
class FakeEncryptResolver final : public EncryptResolver {
 public:
  Task<std::expected<std::vector<Jid>, GeneralError>> user_devices(std::vector<Jid> users) override {
    user_queries.push_back(users);
    std::vector<Jid> out;
    for (const auto& user : users) {
      const auto found = device_lists.find(user.to_bare().to_string());
      if (found != device_lists.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    }
    co_return out;
  }
  Task<DeviceSessionLocks> lock_device_sessions(std::vector<Jid> devices) override {
    locked.push_back(devices);
    auto locking = lock_sessions_in_order(locks, std::move(devices));
    co_return co_await std::move(locking);
  }
  void record_count(SendCounter kind, std::uint64_t amount) override {
    counters.at(static_cast<std::size_t>(kind)) += amount;
  }
  Task<std::optional<std::string>> lid_for_phone(std::string phone) override {
    const auto found = lids.find(phone);
    if (found == lids.end()) co_return std::nullopt;
    co_return found->second;
  }
  Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles_detailed(std::vector<Jid> devices) override {
    fetches.push_back(devices);
    if (fetch_failure_code) {
      co_return std::unexpected(SessionError::fetch(ferrule::request::IqError::server_error(
          ferrule::request::ServerErrorCode{.code = *fetch_failure_code, .text = "refused"}, nullptr)));
    }
    FetchedBundles out;
    for (const auto& device : devices) {
      const auto key = device.to_string();
      if (const auto code = rejections.find(key); code != rejections.end()) {
        out.rejected.emplace_back(device, code->second);
        continue;
      }
      if (withheld.contains(key)) continue;
      const auto peer = peers.find(key);
      if (peer == peers.end()) continue;
      auto bundle = peer->second->take_bundle(/*with_one_time=*/true);
      if (bad_signature.contains(key)) bundle.signed_pre_key_signature[5] ^= 0x40;
      out.bundles.emplace(device, std::move(bundle));
    }
    co_return out;
  }
  void spawn_for_jid(const Jid& device) override { followed_up.push_back(device); }

  [[nodiscard]] std::uint64_t count(SendCounter kind) const { return counters.at(static_cast<std::size_t>(kind)); }

  std::map<std::string, local::PeerDevice*> peers;
  std::map<std::string, std::vector<Jid>> device_lists;
  std::map<std::string, std::string> lids;
  std::map<std::string, std::uint16_t> rejections;
  std::set<std::string> withheld;
  std::set<std::string> bad_signature;
  std::optional<std::uint16_t> fetch_failure_code;
  std::array<std::uint64_t, kSendCounterKinds> counters{};
  std::vector<std::vector<Jid>> fetches;
  std::vector<std::vector<Jid>> user_queries;
  std::vector<std::vector<Jid>> locked;
  std::vector<Jid> followed_up;
  ferrule::cache::SessionLockTable locks = ferrule::cache::new_session_lock_table(256);
};

inline ferrule::ferrobase::libsignal::store::IdentityKeyPair encrypt_test_client_identity() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(91);
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
  const auto pair = ferrule::ferrobase::libsignal::store::KeyPair::generate(random);
  return ferrule::ferrobase::libsignal::store::IdentityKeyPair{.public_key = pair.public_key,
                                                               .private_key = pair.private_key};
}

class EncryptFixture : public ::testing::Test {
 protected:
  EncryptFixture() {
    own_pn_.device = 1;
    own_lid_.device = 1;
  }

  /// A peer account whose devices the resolver knows.
  local::PeerAccount& add_account(std::string_view seed, std::uint64_t phone, std::vector<std::uint16_t> devices) {
    accounts_.push_back(local::PeerAccount::create(local::KeySource::from_seed(seed), phone, {.devices = devices}));
    auto& account = *accounts_.back();
    auto& list = resolver_.device_lists[account.user().to_string()];
    for (const auto& device : account.devices()) {
      resolver_.peers[device->jid().to_string()] = device.get();
      list.push_back(device->jid());
    }
    return account;
  }

  [[nodiscard]] SignalStores stores() const {
    return SignalStores{std::shared_ptr<signal_storage::SessionRecordStore>(client_stores_, &client_stores_->sessions),
                        std::shared_ptr<signal_storage::IdentityKeyRecordStore>(client_stores_,
                                                                                &client_stores_->identities),
                        std::shared_ptr<signal_storage::SenderKeyRecordStore>(client_stores_,
                                                                              &client_stores_->sender_keys)};
  }

  template <class T>
  T run(Task<T> task) {
    return testkit::support::run_task(io_, std::move(task));
  }

  [[nodiscard]] bool client_has_session(const Jid& jid) const {
    return client_stores_->sessions.has_session(ferrule::ferrobase::libsignal::protocol::with_jid(jid));
  }

  /// The plaintext without its padding (checked: 1 to 16 bytes of value n).
  static Bytes unpad(Bytes padded) {
    EXPECT_FALSE(padded.empty());
    if (padded.empty()) return padded;
    const std::uint8_t n = padded.back();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 16);
    EXPECT_LE(n, padded.size());
    for (std::size_t i = padded.size() - n; i < padded.size(); ++i) EXPECT_EQ(padded[i], n);
    padded.resize(padded.size() - n);
    return padded;
  }

  static ferroschema::Message decode(const Bytes& bytes) {
    ferroschema::Message message;
    EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return message;
  }

  boost::asio::io_context io_;
  ferrule::ferrobase::support::ManualClock clock_;
  ferrule::ferrobase::runtime::AsioRuntime runtime_{io_.get_executor(), clock_, io_.get_executor()};
  FakeEncryptResolver resolver_;
  std::shared_ptr<local::PeerStores> client_stores_ =
      std::make_shared<local::PeerStores>(encrypt_test_client_identity(), 4242);
  std::vector<std::unique_ptr<local::PeerAccount>> accounts_;
  Jid own_pn_ = Jid::with_user("15559990000");
  Jid own_lid_ = Jid::with_user_server("88000111", JidServer::Lid);
};

}  // namespace ferrule::send::encrypt::test

#endif  // FERRULE_SRC_SEND_ENCRYPT_TESTS_ENCRYPT_FIXTURE_H
