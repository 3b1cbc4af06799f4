// End-to-end: device-list lookups and refreshes of a client run against the
// local test service, whose usync answers come from its peer directory,
// under virtual time: concurrent lookups of the same users share one
// query, two refreshes racing each other end on the service's newest list,
// a device notification that arrives while a refresh is in flight is
// never overwritten by the refresh's older answer, and an answer whose
// key-index list another account signed, that is older than the verified
// one, or that leaves the user out is refused with the verified list kept.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/tests/live_client_fixture.h"
#include "ferrule/src/handlers/router/stanza_router.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/usync_answers.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::client::device_registry::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::handlers::router::HandlerOutcome;
using ferrule::handlers::router::NodePtr;
using ferrule::handlers::router::StanzaHandler;
using testkit::localservice::KeySource;
using testkit::localservice::Match;
using testkit::localservice::PeerAccount;
using testkit::localservice::PeerDirectory;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
using ::testing::UnorderedElementsAre;
namespace stanzas = testkit::localservice::stanzas;

using DevicesResult = std::expected<std::vector<Jid>, GeneralError>;

constexpr std::uint64_t kAlice = 15550001111;
constexpr std::uint64_t kBob = 15550002222;

/// What a device notification does to the registry: the user's list is
/// declared stale (a change recorded in the journal) under the locks.
class DeviceNotificationHandler final : public StanzaHandler {
 public:
  explicit DeviceNotificationHandler(RegistryContext registry) : registry_(std::move(registry)) {}
  [[nodiscard]] std::string_view tag() const override { return "notification"; }
  Task<HandlerOutcome> handle(std::shared_ptr<Client>, NodePtr node) override {
    const auto from = node->attr_str("from");
    std::optional<Jid> jid;
    if (from) {
      if (auto parsed = Jid::parse(from->view())) jid = std::move(*parsed);
    }
    if (jid) {
      auto invalidating = invalidate_device_cache(registry_, jid->user.str());
      co_await std::move(invalidating);
      ++handled;
    }
    co_return HandlerOutcome{};
  }
  int handled = 0;

 private:
  RegistryContext registry_;
};

class E2eDeviceListsTest : public ferrule::client::test::LiveClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-device-lists"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    // Every usync answer comes a second (of the service's clock) after its
    // query, from the next directory queued for answers, else the current
    // one.
    // A notification queued by the test goes out right after the query is
    // read, before its answer.
    service_->rules().when(Match::iq("get").attr("xmlns", "usync"),
                           Script().reply(queued_notification()).wait(1s).reply(usync_from_current()));
    old_ = directory({0, 2});
    current_ = old_;

    namespace sq = ferrule::storages::sqlite_storage;
    sq::sqlite_store::SqliteStoreConfig config;
    config.path = (folder_.path() / "store.db").string();
    config.key = sq::testing::test_key();
    config.device_id = 1;
    auto opened = run(sq::sqlite_store::SqliteStore::open(config));
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto saved = run(store_->save_device_data(ferrule::ferrobase::store::device::Device::create(random, clock_)));
    ASSERT_TRUE(saved) << saved.error().message();

    auto options = live_client_options();
    if (!options.signal_cache) options.signal_cache = ferrule::ferrobase::store::SignalCache::create();
    client_ = Client::create(std::move(options));
    registry_ = make_registry_context(client_, store_, cache::new_device_list_cache(cache::kDefaultDeviceListLimit, nullptr),
                                      cache::new_lid_pn_caches({}, nullptr), [] { return std::int64_t{1'767'225'600}; });
    // The client met alice's and bob's primaries before: their identity
    // keys, which sign the key-index lists, are pinned.
    ASSERT_TRUE(client_->signal_cache());
    for (const auto& account : old_->accounts()) pin_account(*account);
    notifications_ = std::make_shared<DeviceNotificationHandler>(registry_);
    ASSERT_TRUE(client_->stanza_router().add(notifications_));
    connect();
  }

  void TearDown() override {
    if (client_) {
      client_->shutdown();
      if (run_outcome_) spin_until([this] { return run_outcome_->has_value(); });
    }
    registry_ = RegistryContext{};
    notifications_.reset();
    client_.reset();
    LiveClientFixture::TearDown();
    if (store_) store_->close();
  }

  /// A directory where alice has `alice_devices` and bob the primary only.
  std::shared_ptr<PeerDirectory> directory(std::vector<std::uint16_t> alice_devices) {
    auto peers = std::make_shared<PeerDirectory>();
    peers->add(PeerAccount::create(KeySource::from_seed("e2e-device-lists"), kAlice, {.devices = alice_devices}));
    peers->add(PeerAccount::create(KeySource::from_seed("e2e-device-lists"), kBob, {.devices = {0}}));
    return peers;
  }
  testkit::localservice::Responder usync_from_current() {
    return [this](const ReplyContext& context) -> std::vector<Node> {
      if (context.trigger == nullptr) return {};
      auto peers = current_;
      if (!queued_.empty()) {
        peers = queued_.front();
        queued_.erase(queued_.begin());
      }
      return {testkit::localservice::usync_answer(*context.trigger, *peers)};
    };
  }
  testkit::localservice::Responder queued_notification() {
    return [this](const ReplyContext&) -> std::vector<Node> {
      std::vector<Node> out;
      if (notification_) out.push_back(std::move(*notification_));
      notification_.reset();
      return out;
    };
  }
  static Jid user(std::uint64_t number) { return Jid::parse(std::to_string(number) + "@u.zaravuzu.net").value(); }
  std::size_t usync_queries() const { return service_->journal().received(Match::iq("get").attr("xmlns", "usync")).size(); }
  /// Starts `task` on the client's context; the result lands in the slot.
  std::shared_ptr<std::optional<DevicesResult>> begin(Task<DevicesResult> task) {
    auto out = std::make_shared<std::optional<DevicesResult>>();
    asio::co_spawn(io_, keep(std::move(task), out), ferrule::ferrobase::support::log_stray_exception{"e2e lookup"});
    return out;
  }
  /// Lets the service's waits run out, half a second of its clock at a
  /// time (at most 30 s in all, below the IQ time-out), giving the network
  /// a moment after each step, until `done`.
  template <class Predicate>
  bool advance_until(Predicate done) {
    for (int step = 0; step < 60 && !done(); ++step) {
      advance(500ms);
      spin_until([&] { return done(); }, 200ms);
    }
    return done();
  }
  std::vector<std::uint16_t> stored_devices(std::uint64_t number) {
    auto row = run(store_->get_device_list(std::to_string(number)));
    std::vector<std::uint16_t> ids;
    if (row && *row) {
      for (const auto& device : (*row)->devices) ids.push_back(device.device_id);
    }
    return ids;
  }

  /// Pins `account`'s key as the identity of its primary device.
  void pin_account(const PeerAccount& account) {
    const auto address = std::string(
        ferrule::ferrobase::libsignal::protocol::with_jid(account.user().with_device(0)).text());
    const auto& key = account.account_key();
    run(client_->signal_cache()->put_identity(address, ferrule::ferrobase::binary::Bytes(key.begin(), key.end())));
  }
  /// A directory with alice alone, made by `seed` with `options`.
  static std::shared_ptr<PeerDirectory> alice_only(std::string_view seed, testkit::localservice::PeerAccountOptions options) {
    auto peers = std::make_shared<PeerDirectory>();
    peers->add(PeerAccount::create(KeySource::from_seed(seed), kAlice, std::move(options)));
    return peers;
  }
  /// A directory that knows bob alone.
  static std::shared_ptr<PeerDirectory> bob_only() {
    auto peers = std::make_shared<PeerDirectory>();
    peers->add(PeerAccount::create(KeySource::from_seed("e2e-device-lists"), kBob, {.devices = {0}}));
    return peers;
  }
  /// Stores alice's list {0, 2} through a verified refresh.
  void store_verified_alice() {
    auto first = begin(refresh_devices_authoritative(registry_, {user(kAlice)}));
    ASSERT_TRUE(advance_until([&] { return first->has_value(); }));
    ASSERT_TRUE(first->value().has_value()) << first->value().error().chain_text();
    ASSERT_THAT(stored_devices(kAlice), ::testing::ElementsAre(0, 2));
  }

  testkit::support::TempDir folder_;
  std::shared_ptr<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore> store_;
  RegistryContext registry_;
  std::shared_ptr<DeviceNotificationHandler> notifications_;
  std::shared_ptr<PeerDirectory> old_;
  std::shared_ptr<PeerDirectory> current_;
  std::vector<std::shared_ptr<PeerDirectory>> queued_;
  std::optional<Node> notification_;

 private:
  static Task<void> keep(Task<DevicesResult> task, std::shared_ptr<std::optional<DevicesResult>> out) {
    out->emplace(co_await std::move(task));
  }
};

TEST_F(E2eDeviceListsTest, ConcurrentLookupsOfTheSameUsersMakeOneQuery) {
  std::vector<std::shared_ptr<std::optional<DevicesResult>>> lookups;
  for (int i = 0; i < 8; ++i) lookups.push_back(begin(get_user_devices(registry_, {user(kAlice), user(kBob)})));
  wait_received(Match::iq("get").attr("xmlns", "usync"));
  const auto all_done = [&] { return std::ranges::all_of(lookups, [](const auto& l) { return l->has_value(); }); };
  ASSERT_TRUE(advance_until(all_done));
  for (const auto& lookup : lookups) {
    ASSERT_TRUE(lookup->value().has_value()) << lookup->value().error().chain_text();
    EXPECT_THAT(lookup->value().value(), UnorderedElementsAre(user(kAlice).with_device(0), user(kAlice).with_device(2),
                                                              user(kBob).with_device(0)));
  }
  EXPECT_EQ(usync_queries(), 1u) << "one query for eight lookups";
  // Known now: the next lookup asks nothing.
  auto again = begin(get_user_devices(registry_, {user(kAlice)}));
  ASSERT_TRUE(spin_until([&] { return again->has_value(); }));
  EXPECT_EQ(usync_queries(), 1u);
}

TEST_F(E2eDeviceListsTest, TwoRacingRefreshesEndOnTheNewestList) {
  // Alice added device 4. The first query is answered with that list; the
  // second, sent while the first is out, is answered by a lagging server
  // with the old one and arrives last: it must not be the last word.
  current_ = directory({0, 2, 4});
  queued_ = {current_, old_};
  auto first = begin(refresh_devices_authoritative(registry_, {user(kAlice)}));
  wait_received(Match::iq("get").attr("xmlns", "usync"));
  auto second = begin(refresh_devices_authoritative(registry_, {user(kAlice)}));
  ASSERT_TRUE(spin_until([&] { return usync_queries() >= 2; }));
  ASSERT_TRUE(advance_until([&] { return first->has_value() && second->has_value(); }));
  ASSERT_TRUE(first->value().has_value()) << first->value().error().chain_text();
  ASSERT_TRUE(second->value().has_value()) << second->value().error().chain_text();
  EXPECT_THAT(stored_devices(kAlice), ::testing::ElementsAre(0, 2, 4));
  EXPECT_THAT(second->value().value(), UnorderedElementsAre(user(kAlice).with_device(0), user(kAlice).with_device(2),
                                                            user(kAlice).with_device(4)));
  EXPECT_EQ(usync_queries(), 3u) << "the refresh whose answer went stale in flight asked again";
}

TEST_F(E2eDeviceListsTest, ADeviceNotificationDuringARefreshWinsOverItsOlderAnswer) {
  // While the query is out, alice's device 2 goes and the service tells the
  // client; the answer to the query still lists device 2 (it was made
  // before the removal) and must not overwrite the newer state.
  queued_ = {old_};
  current_ = directory({0});
  notification_ = NodeBuilder("notification")
                      .attr("id", "dev-1")
                      .attr("type", "devices")
                      .attr("from", user(kAlice).to_string())
                      .build();
  auto refresh = begin(refresh_devices_authoritative(registry_, {user(kAlice)}));
  wait_received(Match::iq("get").attr("xmlns", "usync"));
  ASSERT_TRUE(spin_until([&] { return notifications_->handled == 1; })) << "the notification came before the answer";
  ASSERT_TRUE(advance_until([&] { return refresh->has_value(); }));
  ASSERT_TRUE(refresh->value().has_value()) << refresh->value().error().chain_text();
  EXPECT_THAT(refresh->value().value(), ::testing::ElementsAre(user(kAlice).with_device(0)));
  EXPECT_THAT(stored_devices(kAlice), ::testing::ElementsAre(0));
  EXPECT_EQ(usync_queries(), 2u) << "the answer in flight during the notification was dropped and asked again";
}

TEST_F(E2eDeviceListsTest, AnswersThatFailTheirChecksAreRefusedAndTheVerifiedListStays) {
  store_verified_alice();
  const std::int64_t verified_ts = 1'767'225'600;
  const struct {
    std::string name;
    std::shared_ptr<PeerDirectory> answer;
    std::string error;
  } cases[] = {
      {"signed by another account", alice_only("someone-else", {.devices = {0, 2, 5}, .key_index_ts = verified_ts + 60}),
       "its key-index list is not signed by the account"},
      {"stale: an older list of the same account",
       alice_only("e2e-device-lists", {.devices = {0, 2, 5}, .key_index_ts = verified_ts - 3'600}),
       "its key-index list is older than the last verified one"},
      {"alice missing from the answer", bob_only(), "omitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current_ = c.answer;
    const auto before = usync_queries();
    auto refresh = begin(refresh_devices_authoritative(registry_, {user(kAlice)}));
    ASSERT_TRUE(advance_until([&] { return refresh->has_value(); }));
    EXPECT_EQ(usync_queries(), before + 1);
    ASSERT_FALSE(refresh->value().has_value());
    EXPECT_THAT(refresh->value().error().chain_text(), ::testing::HasSubstr(c.error));
    EXPECT_THAT(stored_devices(kAlice), ::testing::ElementsAre(0, 2)) << "the verified list stays";
    // A plain lookup answers from the verified list and asks nothing.
    auto lookup = begin(get_user_devices(registry_, {user(kAlice)}));
    ASSERT_TRUE(spin_until([&] { return lookup->has_value(); }));
    ASSERT_TRUE(lookup->value().has_value());
    EXPECT_THAT(lookup->value().value(), UnorderedElementsAre(user(kAlice).with_device(0), user(kAlice).with_device(2)));
  }
  // The account's newer list is taken.
  current_ = alice_only("e2e-device-lists", {.devices = {0, 2, 5}, .key_index_ts = verified_ts + 60});
  auto fresh = begin(refresh_devices_authoritative(registry_, {user(kAlice)}));
  ASSERT_TRUE(advance_until([&] { return fresh->has_value(); }));
  ASSERT_TRUE(fresh->value().has_value()) << fresh->value().error().chain_text();
  EXPECT_THAT(stored_devices(kAlice), ::testing::ElementsAre(0, 2, 5));
}

TEST_F(E2eDeviceListsTest, ACompanionOfAnAccountWhoseKeyIsNotPinnedIsNotTaken) {
  constexpr std::uint64_t kCarol = 15550003333;
  current_ = std::make_shared<PeerDirectory>();
  current_->add(PeerAccount::create(KeySource::from_seed("e2e-device-lists"), kCarol, {.devices = {0, 3}}));
  auto lookup = begin(get_user_devices(registry_, {user(kCarol)}));
  ASSERT_TRUE(advance_until([&] { return lookup->has_value(); }));
  ASSERT_TRUE(lookup->value().has_value()) << lookup->value().error().chain_text();
  EXPECT_THAT(lookup->value().value(), ::testing::ElementsAre(user(kCarol).with_device(0)));
  EXPECT_THAT(stored_devices(kCarol), ::testing::IsEmpty()) << "nothing unverified is stored";
  // Once the primary's identity is pinned (its first session), the same
  // answer verifies.
  pin_account(*current_->accounts().front());
  auto again = begin(get_user_devices(registry_, {user(kCarol)}));
  ASSERT_TRUE(advance_until([&] { return again->has_value(); }));
  ASSERT_TRUE(again->value().has_value()) << again->value().error().chain_text();
  EXPECT_THAT(again->value().value(), UnorderedElementsAre(user(kCarol).with_device(0), user(kCarol).with_device(3)));
  EXPECT_THAT(stored_devices(kCarol), ::testing::ElementsAre(0, 3));
}

}  // namespace
}  // namespace ferrule::client::device_registry::e2e
