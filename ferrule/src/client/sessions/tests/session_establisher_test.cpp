// Session establishment through the client: sessions built from the fake
// peers' real bundles, one fetch for concurrent callers, failures that
// release claims so that later calls retry, the fetch's time limit and
// devices the server refuses.
#include "ferrule/src/client/sessions/session_establisher.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/prekeys/key_request.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/sessions/tests/sessions_fixture.h"

namespace ferrule::client::sessions {
namespace {

using test::SessionsFixture;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::NodeBuilder;
namespace local = testkit::localservice;
using Outcome = std::expected<void, SessionError>;

class SessionEstablisherTest : public SessionsFixture {};

TEST_F(SessionEstablisherTest, BuildsWorkingSessionsFromTheServiceBundles) {
  auto done = start(establisher().ensure_sessions({alice0_, alice2_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  const auto written = fetches();
  const Node& key = written[0].children()->front();
  ASSERT_EQ(key.tag.view(), "key");
  ASSERT_EQ(key.children()->size(), 2u);
  EXPECT_FALSE(done->has_value());
  answer_fetch(0);
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value()) << done->value().error().message();
  EXPECT_TRUE(client_has_session(alice0_));
  EXPECT_TRUE(client_has_session(alice2_));
  EXPECT_EQ(round_trip(alice0_, "hello primary"), "hello primary");
  EXPECT_EQ(round_trip(alice2_, "hello companion"), "hello companion");
  EXPECT_EQ(registry_->size(), 0u);

  // Devices with a session cost no request.
  auto again = start(establisher().ensure_sessions({alice0_, alice2_}));
  settle();
  ASSERT_TRUE(again->has_value());
  EXPECT_TRUE(again->value().has_value());
  EXPECT_EQ(fetches().size(), 1u);
}

TEST_F(SessionEstablisherTest, EmptyListSucceedsAtOnce) {
  auto done = start(establisher().ensure_sessions({}));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value().has_value());
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(SessionEstablisherTest, ConcurrentCallersForOneAddressMakeOneFetch) {
  auto first = start(establisher().ensure_sessions({alice2_}));
  auto second = start(establisher().ensure_sessions({alice2_, alice2_}));
  auto third = start(establisher().ensure_sessions({alice2_}));
  settle();
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_EQ(registry_->size(), 1u);
  EXPECT_FALSE(second->has_value());
  EXPECT_FALSE(third->has_value());
  answer_fetch(0);
  for (const auto* done : {&first, &second, &third}) {
    ASSERT_TRUE((*done)->has_value());
    EXPECT_TRUE((*done)->value().has_value());
  }
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_EQ(alice_->device(2)->one_time_pre_keys_left(), 7u);  // one bundle handed out
  EXPECT_EQ(registry_->size(), 0u);
  EXPECT_EQ(persisted_, 1) << "the one chunk that built a session is made durable once";
  EXPECT_EQ(round_trip(alice2_, "once"), "once");
}

TEST_F(SessionEstablisherTest, FailedFetchReleasesItsClaimsAndWaitersRetry) {
  auto first = start(establisher().ensure_sessions({alice2_}));
  auto second = start(establisher().ensure_sessions({alice2_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  fail_fetch(0);
  ASSERT_TRUE(first->has_value());
  ASSERT_FALSE(first->value().has_value());
  EXPECT_EQ(first->value().error().kind(), SessionError::Kind::Fetch);
  ASSERT_NE(first->value().error().iq_error(), nullptr);
  EXPECT_EQ(first->value().error().iq_error()->kind(), ferrule::request::IqError::Kind::ServerError);

  // The waiter saw the claim abandoned, persisted and fetched itself.
  EXPECT_EQ(persisted_, 1);
  ASSERT_EQ(fetches().size(), 2u);
  EXPECT_FALSE(second->has_value());
  answer_fetch(1);
  ASSERT_TRUE(second->has_value());
  EXPECT_TRUE(second->value().has_value());
  EXPECT_TRUE(client_has_session(alice2_));
  EXPECT_EQ(registry_->size(), 0u);
}

TEST_F(SessionEstablisherTest, FetchHasATimeLimitAndALaterCallRetries) {
  auto first = start(establisher().ensure_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  advance(ferrule::ferrobase::prekeys::kPrekeyFetchTimeout - std::chrono::seconds(1));
  EXPECT_FALSE(first->has_value());
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(first->has_value());
  ASSERT_FALSE(first->value().has_value());
  ASSERT_NE(first->value().error().iq_error(), nullptr);
  EXPECT_EQ(first->value().error().iq_error()->kind(), ferrule::request::IqError::Kind::Timeout);
  EXPECT_EQ(registry_->size(), 0u);

  auto retry = start(establisher().ensure_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 2u);
  answer_fetch(1);
  ASSERT_TRUE(retry->has_value());
  EXPECT_TRUE(retry->value().has_value());
  EXPECT_TRUE(client_has_session(alice0_));
}

TEST_F(SessionEstablisherTest, WaiterGivesUpAfterThreeAbandonments) {
  // Another caller holds the address and gives it up each time; after
  // each round it claims it again before the waiter can.
  std::optional<SessionClaim> other = registry_->claim(std::vector<Jid>{alice2_});
  on_persist_ = [this, &other] { other = registry_->claim(std::vector<Jid>{alice2_}); };
  auto waiter = start(establisher().ensure_sessions({alice2_}));
  settle();
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(waiter->has_value());
    other.reset();
    settle();
  }
  ASSERT_TRUE(waiter->has_value());
  ASSERT_FALSE(waiter->value().has_value());
  EXPECT_EQ(waiter->value().error().kind(), SessionError::Kind::Abandoned);
  EXPECT_EQ(waiter->value().error().message(),
            "session establishment for 1 address(es) was abandoned by 3 successive callers");
  EXPECT_EQ(persisted_, 3);
  EXPECT_TRUE(fetches().empty());
  other.reset();
  EXPECT_EQ(registry_->size(), 0u);
}

TEST_F(SessionEstablisherTest, FailedPersistEndsTheCall) {
  hooks_.persist_signal_state = []() -> Task<std::expected<void, std::string>> {
    co_return std::unexpected(std::string("disk full"));
  };
  std::optional<SessionClaim> other = registry_->claim(std::vector<Jid>{alice2_});
  auto waiter = start(establisher().ensure_sessions({alice2_}));
  settle();
  other.reset();
  settle();
  ASSERT_TRUE(waiter->has_value());
  ASSERT_FALSE(waiter->value().has_value());
  EXPECT_EQ(waiter->value().error().message(), "persisting the Signal state: disk full");
}

TEST_F(SessionEstablisherTest, UnregisteredDevicesRefreshTheirUsersAndOnlyAPrimaryFailsTheCall) {
  struct Case {
    const char* name;
    bool primary_refused;  // else the companion is refused
    std::uint16_t code;
    bool refreshes;
    bool fails;
  };
  const Case cases[] = {
      // First: a failing chunk builds nothing, so no session is left over.
      {"primary unregistered", true, 406, true, true},
      {"companion refused with another code", false, 404, false, false},
      {"companion unregistered", false, 406, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refreshed_.clear();
    sink_->written.clear();
    persisted_ = 0;
    auto done = start(establisher().establish_sessions({alice0_, alice2_}));
    settle();
    ASSERT_EQ(fetches().size(), 1u);
    const Jid refused = c.primary_refused ? alice0_ : alice2_;
    const Jid answered = c.primary_refused ? alice2_ : alice0_;
    auto answer = local::pre_key_answer(fetches()[0], directory_);
    auto& users = std::get<std::vector<Node>>(*std::get<std::vector<Node>>(*answer.content)[0].content);
    users[c.primary_refused ? 0 : 1] = NodeBuilder("user").attr_jid("jid", refused)
                   .children({NodeBuilder("error").attr("code", std::to_string(c.code)).build()})
                   .build();
    EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(std::move(answer))));
    settle();
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ(refreshed_, c.refreshes ? std::vector<Jid>{refused.to_bare()} : std::vector<Jid>{});
    EXPECT_FALSE(client_has_session(refused));
    if (c.fails) {
      ASSERT_FALSE(done->value().has_value());
      EXPECT_EQ(done->value().error().kind(), SessionError::Kind::PrimaryDeviceRejected);
      EXPECT_EQ(done->value().error().code(), 406);
      EXPECT_FALSE(client_has_session(answered)) << "no session of a refused chunk is built";
      EXPECT_EQ(persisted_, 0);
    } else {
      ASSERT_TRUE(done->value().has_value()) << done->value().error().message();
      EXPECT_EQ(done->value()->succeeded, 1u);
      EXPECT_EQ(done->value()->missing, 1u);
      EXPECT_TRUE(client_has_session(answered));
      EXPECT_EQ(persisted_, 1);
    }
  }
}

TEST_F(SessionEstablisherTest, A406ReplyToTheWholeRequestRefreshesEveryUserAndStopsLaterChunks) {
  local::PeerAccount* bob = &directory_.add(local::PeerAccount::create(local::KeySource::from_seed("bob"),
                                                                        15550002222, {.devices = {0}}));
  // 50 devices of alice's fill the first chunk; bob's primary is in the second.
  std::vector<Jid> devices;
  for (std::uint16_t device = 1; devices.size() < kEstablishChunk; ++device) {
    Jid jid = alice0_;
    jid.device = device;
    devices.push_back(jid);
  }
  devices.push_back(bob->device(0)->jid());
  auto done = start(establisher().ensure_sessions(devices));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  EXPECT_TRUE(client_->deliver_response(
      std::make_shared<const Node>(local::stanzas::error_for(fetches()[0], 406, "not-acceptable"))));
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(done->value().has_value());
  EXPECT_EQ(done->value().error().kind(), SessionError::Kind::Fetch);
  EXPECT_EQ(refreshed_, std::vector<Jid>{alice0_.to_bare()}) << "each user of the chunk once";
  EXPECT_EQ(fetches().size(), 1u) << "the later chunk is not requested";
  EXPECT_EQ(registry_->size(), 0u);
}

TEST_F(SessionEstablisherTest, ChunksOfFiftyAndOneFlushPerChunkThatBuiltASession) {
  std::vector<Jid> devices;
  for (std::uint16_t device = 1; devices.size() < 120; ++device) {
    Jid jid = alice0_;
    jid.device = device;
    devices.push_back(jid);
  }
  auto done = start(establisher().ensure_sessions(devices));
  settle();
  for (std::size_t index = 0; index < 3; ++index) {
    ASSERT_EQ(fetches().size(), index + 1);
    answer_fetch(index);
  }
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value()) << done->value().error().message();
  std::vector<std::size_t> sizes;
  for (const auto& fetch : fetches()) sizes.push_back(fetch.children()->front().children()->size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // alice has devices 0 and 2 only: the first chunk, holding device 2, is
  // the only one that built a session.
  EXPECT_EQ(persisted_, 1);
  EXPECT_TRUE(client_has_session(alice2_));
}

/// The peer's identity store, trusting every key as the client does (a
/// changed key is accepted and reported, not refused).
class EstablisherTrustingIdentities final : public ferrule::ferrobase::libsignal::protocol::storage::IdentityKeyRecordStore {
 public:
  using Store = ferrule::ferrobase::libsignal::protocol::storage::IdentityKeyRecordStore;
  using Address = ferrule::ferrobase::libsignal::core::ProtocolAddress;
  using Key = ferrule::ferrobase::libsignal::core::PublicKey32;
  using Direction = ferrule::ferrobase::libsignal::protocol::storage::TrustDirection;
  template <class T>
  using Result = ferrule::ferrobase::libsignal::protocol::storage::Result<T>;
  template <class T>
  using FastPath = ferrule::ferrobase::libsignal::protocol::storage::FastPath<T>;

  explicit EstablisherTrustingIdentities(Store& inner) : inner_(inner) {}
  Task<Result<ferrule::ferrobase::libsignal::store::IdentityKeyPair>> get_identity_key_pair() override {
    return inner_.get_identity_key_pair();
  }
  Task<Result<std::uint32_t>> get_local_registration_id() override { return inner_.get_local_registration_id(); }
  Task<Result<bool>> save_identity(Address address, Key key) override {
    return inner_.save_identity(std::move(address), key);
  }
  FastPath<bool> try_save_identity(const Address& address, const Key& key) override {
    return inner_.try_save_identity(address, key);
  }
  Task<Result<bool>> is_trusted_identity(Address, Key, Direction) override { co_return true; }
  FastPath<bool> try_is_trusted_identity(const Address&, const Key&, Direction) override { return Result<bool>(true); }
  Task<Result<std::optional<Key>>> get_identity(Address address) override {
    return inner_.get_identity(std::move(address));
  }

 private:
  Store& inner_;
};

TEST_F(SessionEstablisherTest, AReplacedIdentityKeyIsHandedOnOnceAfterTheBuild) {
  std::vector<Jid> changed;
  hooks_.identity_changed = [&changed](const Jid& device) { changed.push_back(device); };
  EstablisherTrustingIdentities identities(stores_.identities);
  establisher_ = std::make_unique<SessionEstablisher>(
      client_, SignalStores{.sessions = stores_.sessions, .identities = identities, .random = random_}, registry_,
      hooks_);
  // The client knows another key for alice's primary; her companion is new.
  const auto stale = test::client_identity().public_key;
  auto saved = start(stores_.identities.save_identity(ferrule::ferrobase::libsignal::protocol::with_jid(alice0_), stale));
  settle();
  ASSERT_TRUE(saved->has_value());
  auto done = start(establisher().ensure_sessions({alice0_, alice2_}));
  settle();
  answer_fetch(0);
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value()) << done->value().error().message();
  EXPECT_EQ(changed, std::vector<Jid>{alice0_});
}

TEST_F(SessionEstablisherTest, TheBuildWaitsForTheDeviceSessionLock) {
  auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
  ASSERT_TRUE(client_->install_caches(caches));
  auto held = start(ferrule::cache::lock_entry(caches->session_locks, signal_address_text(alice2_)));
  settle();
  ASSERT_TRUE(held->has_value());
  auto done = start(establisher().ensure_sessions({alice2_}));
  settle();
  answer_fetch(0);
  EXPECT_FALSE(done->has_value()) << "a decryption of the device holds its lock";
  EXPECT_FALSE(client_has_session(alice2_));
  held->reset();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value().has_value());
  EXPECT_TRUE(client_has_session(alice2_));
}

TEST_F(SessionEstablisherTest, TheSendEntryWaitsForOfflineDeliveryUnlessTheListIsEmpty) {
  ASSERT_FALSE(client_->offline_sync_done().load());
  auto empty = start(establisher().ensure_sessions_for_send({}));
  settle();
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE(empty->value().has_value());

  auto done = start(establisher().ensure_sessions_for_send({alice2_}));
  settle();
  EXPECT_TRUE(fetches().empty()) << "nothing is fetched before the offline delivery has ended";
  auto completed = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->complete_offline_sync(client->connection_generation(), 0);
    co_return true;
  }(client_));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  answer_fetch(0);
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value().has_value());
}

TEST_F(SessionEstablisherTest, BundleWithForgedSignatureBuildsNoSession) {
  auto done = start(establisher().establish_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  auto answer = local::pre_key_answer(fetches()[0], directory_);
  auto& list = std::get<std::vector<Node>>(*answer.content)[0];
  auto& user = std::get<std::vector<Node>>(*list.content)[0];
  for (auto& child : std::get<std::vector<Node>>(*user.content)) {
    if (child.tag.view() != "skey") continue;
    for (auto& part : std::get<std::vector<Node>>(*child.content)) {
      if (part.tag.view() == "signature") std::get<Bytes>(*part.content)[5] ^= 0x01;
    }
  }
  EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(std::move(answer))));
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value());
  EXPECT_EQ(done->value()->succeeded, 0u);
  EXPECT_EQ(done->value()->missing, 1u);
  EXPECT_FALSE(client_has_session(alice0_));
}

TEST_F(SessionEstablisherTest, BundlesForDevicesNotAskedForAreIgnored) {
  auto done = start(establisher().establish_sessions({alice0_}));
  settle();
  ASSERT_EQ(fetches().size(), 1u);
  // The answer carries alice's companion too, which nobody asked for.
  auto widened = NodeBuilder("iq").attr("id", ferrule::client::test::id_of(fetches()[0]))
                     .children({ferrule::ferrobase::prekeys::build_key_request_node(
                         std::vector<Jid>{alice0_, alice2_}, std::nullopt)})
                     .build();
  EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(local::pre_key_answer(widened, directory_))));
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value());
  EXPECT_EQ(done->value()->succeeded, 1u);
  EXPECT_TRUE(client_has_session(alice0_));
  EXPECT_FALSE(client_has_session(alice2_));
}

}  // namespace
}  // namespace ferrule::client::sessions
