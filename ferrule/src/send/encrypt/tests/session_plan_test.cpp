// The session plan of a send: LID-first look-ups, the one fetch under the
// device JIDs, alternates, identity changes handed on, and the resolver's
// session locks taken once per address in a fixed order.
#include "ferrule/src/send/encrypt/session_plan.h"

#include <gtest/gtest.h>

#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/encrypt/tests/encrypt_fixture.h"

namespace ferrule::send::encrypt::test {
namespace {

namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;

class SessionPlanTest : public EncryptFixture {
 protected:
  std::expected<SessionPlan, GeneralError> prepare(std::vector<Jid> devices,
                                                   std::optional<std::vector<Jid>> alternates = std::nullopt) {
    return run(prepare_sessions(std::move(alternates), runtime_, resolver_, std::move(devices), stores()));
  }
};

TEST_F(SessionPlanTest, AnEmptyListFetchesNothing) {
  const auto plan = prepare({});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->resolved_addresses.empty());
  EXPECT_TRUE(plan->session_jids.empty());
  EXPECT_TRUE(resolver_.fetches.empty());
}

TEST_F(SessionPlanTest, TheLidSessionWinsOverThePhoneNumberSession) {
  auto& alice = add_account("alice", 15550001111, {0});
  const Jid pn = alice.device(0)->jid();
  const Jid lid = Jid::with_user_server("7001", JidServer::Lid);
  // Sessions under both forms.
  resolver_.peers[lid.to_string()] = alice.device(0);
  ASSERT_TRUE(prepare({pn}));
  ASSERT_TRUE(prepare({lid}));
  ASSERT_TRUE(client_has_session(pn));
  ASSERT_TRUE(client_has_session(lid));
  resolver_.fetches.clear();

  resolver_.lids["15550001111"] = "7001";
  const auto plan = prepare({pn});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(resolver_.fetches.empty());
  ASSERT_EQ(plan->session_jids.size(), 1U);
  EXPECT_EQ(plan->session_jids[0], lid);
  EXPECT_EQ(plan->resolved_addresses[0].text(), signal_protocol::with_jid(lid).text());
}

TEST_F(SessionPlanTest, AlternatesOfTheWrongLengthAreIgnored) {
  auto& alice = add_account("alice", 15550001111, {0, 2});
  const std::vector<Jid> devices{alice.device(0)->jid(), alice.device(2)->jid()};
  const Jid other = Jid::with_user_server("9", JidServer::Lid);
  resolver_.lids["15550001111"] = "7001";
  const auto plan = prepare(devices, std::vector<Jid>{other});
  ASSERT_TRUE(plan);
  // The resolver's LID was used instead: sessions are built under 7001.
  EXPECT_TRUE(client_has_session(Jid::with_user_server("7001", JidServer::Lid)));
  EXPECT_FALSE(client_has_session(other));
  ASSERT_EQ(plan->session_jids.size(), 2U);
  // A list of the right length is used as given, an entry equal to its device meaning none.
  const auto given = prepare(devices, std::vector<Jid>{devices[0], other});
  ASSERT_TRUE(given);
  ASSERT_EQ(given->session_jids.size(), 2U);
  EXPECT_FALSE(given->session_jids[0].has_value());
  EXPECT_EQ(given->session_jids[1], other);
}

/// The client's rule: every key is trusted, a replaced one is reported by
/// the store (over the peer store's records).
class TrustingIdentityStore final : public signal_storage::IdentityKeyRecordStore {
 public:
  explicit TrustingIdentityStore(signal_storage::IdentityKeyRecordStore& inner) : inner_(inner) {}
  template <class T>
  using Result = signal_storage::Result<T>;
  using Address = ferrule::ferrobase::libsignal::core::ProtocolAddress;
  using Key = ferrule::ferrobase::libsignal::core::PublicKey32;
  Task<Result<ferrule::ferrobase::libsignal::store::IdentityKeyPair>> get_identity_key_pair() override {
    return inner_.get_identity_key_pair();
  }
  Task<Result<std::uint32_t>> get_local_registration_id() override { return inner_.get_local_registration_id(); }
  Task<Result<bool>> save_identity(Address address, Key key) override { return inner_.save_identity(address, key); }
  signal_storage::FastPath<bool> try_save_identity(const Address& address, const Key& key) override {
    return inner_.try_save_identity(address, key);
  }
  Task<Result<bool>> is_trusted_identity(Address, Key, signal_storage::TrustDirection) override {
    co_return true;
  }
  signal_storage::FastPath<bool> try_is_trusted_identity(const Address&, const Key&,
                                                         signal_storage::TrustDirection) override {
    return Result<bool>(true);
  }
  Task<Result<std::optional<Key>>> get_identity(Address address) override { return inner_.get_identity(address); }

 private:
  signal_storage::IdentityKeyRecordStore& inner_;
};

TEST_F(SessionPlanTest, AChangedIdentityFollowsTheStoresTrustRule) {
  auto& alice = add_account("alice", 15550001111, {0});
  const Jid device = alice.device(0)->jid();
  ferrule::ferrobase::libsignal::core::PublicKey32 old_key{};
  old_key.fill(3);
  ASSERT_TRUE(run(client_stores_->identities.save_identity(signal_protocol::with_jid(device), old_key)));

  // A store that trusts only the key it knows refuses the bundle: no session.
  const auto refused = prepare({device});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->failed_devices, std::vector<Jid>{device});
  ASSERT_TRUE(refused->first_error.has_value());
  EXPECT_NE(refused->first_error->chain_text().find("failed to process pre-key bundle for"), std::string::npos);
  EXPECT_FALSE(client_has_session(device));
  EXPECT_EQ(resolver_.count(SendCounter::BundleFailed), 1U);
  EXPECT_TRUE(resolver_.followed_up.empty());

  // A store that accepts the new key builds the session and the change is
  // handed on for its follow-up.
  auto trusting = std::make_shared<TrustingIdentityStore>(client_stores_->identities);
  SignalStores with_trust = stores();
  with_trust.identities = trusting;
  const auto built = run(prepare_sessions(std::nullopt, runtime_, resolver_, {device}, with_trust));
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->failed_devices.empty());
  EXPECT_TRUE(client_has_session(device));
  EXPECT_EQ(resolver_.followed_up, std::vector<Jid>{device});
}

TEST_F(SessionPlanTest, SessionLocksAreTakenOncePerAddressInTextOrder) {
  const Jid b = Jid::with_user("2");
  const Jid a = Jid::with_user("1");
  auto locks = run(lock_sessions_in_order(resolver_.locks, {b, a, b}));
  EXPECT_EQ(locks.size(), 2U);
  auto lock_a = run(ferrule::cache::lock_object(resolver_.locks, std::string(signal_protocol::with_jid(a).text())));
  EXPECT_FALSE(lock_a->try_lock().has_value());
  locks = DeviceSessionLocks();
  EXPECT_TRUE(lock_a->try_lock().has_value());
}

TEST(ClientEncryptResolver, CountersLocksAndHooksWithoutAClient) {
  std::vector<Jid> followed;
  ClientEncryptResolver resolver({}, {}, [&](const Jid& device) { followed.push_back(device); });
  resolver.record_count(SendCounter::SkippedDevices, 3);
  resolver.record_count(SendCounter::SkippedDevices, 0);
  resolver.record_count(SendCounter::Rejected, 1);
  EXPECT_EQ(resolver.count(SendCounter::SkippedDevices), 3U);
  EXPECT_EQ(resolver.count(SendCounter::Rejected), 1U);
  EXPECT_EQ(resolver.count(SendCounter::NoBundle), 0U);
  EXPECT_EQ(testkit::support::run_task(resolver.lid_for_phone("1555")), std::nullopt);
  const auto locks = testkit::support::run_task(resolver.lock_device_sessions({Jid::with_user("1")}));
  EXPECT_EQ(locks.size(), 1U);
  resolver.spawn_for_jid(Jid::with_user("5"));
  EXPECT_EQ(followed, std::vector<Jid>{Jid::with_user("5")});
}

}  // namespace
}  // namespace ferrule::send::encrypt::test
