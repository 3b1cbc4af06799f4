// End-to-end: a client on a logged-in connection of the local test service
// learns LID-PN pairs from each source, asks the service for the LID of a
// doubtful or refreshed phone number with a usync LID query, and moves the
// phone-number-keyed device list, sessions and token to the LID.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"
#include "ferrule/src/client/answer_hooks.h"
#include "ferrule/src/client/lid_pn/lid_pn_client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/stanza_match.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::client::lid_pn::e2e {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using testkit::localservice::Match;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;

Jid e2e_jid(std::string_view user, JidServer server, std::uint16_t device = 0) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

std::string e2e_address(std::string_view user, JidServer server, std::uint16_t device) {
  return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(e2e_jid(user, server, device)).text());
}

/// What the service's LID directory holds and how often it was asked.
struct LidDirectory {
  std::map<std::string, std::string> lid_of_phone;
  std::vector<std::vector<std::string>> queries;
};

/// The service's answer to a usync query of the lid protocol: one <user>
/// per asked user, with <lid val> when the directory knows the number.
std::vector<Node> answer_lid_query(const std::shared_ptr<LidDirectory>& directory, const ReplyContext& context) {
  const Node& query = *context.trigger;
  const auto* usync = ferrule::ferrobase::binary::child_by_tag(query, "usync");
  const auto* list = usync ? ferrule::ferrobase::binary::child_by_tag(*usync, "list") : nullptr;
  std::vector<Node> users;
  std::vector<std::string> asked;
  if (list != nullptr && list->children() != nullptr) {
    for (const auto& user : *list->children()) {
      const auto text = testkit::localservice::attr_of(user, "jid");
      if (!text) continue;
      const auto jid = Jid::parse(*text);
      if (!jid) continue;
      asked.push_back(jid->user.str());
      std::vector<Node> protocols;
      if (const auto it = directory->lid_of_phone.find(jid->user.str()); it != directory->lid_of_phone.end()) {
        protocols.push_back(NodeBuilder("lid").attr_jid("val", e2e_jid(it->second, JidServer::Lid)).build());
      }
      users.push_back(NodeBuilder("user").attr_jid("jid", jid->to_bare()).children(std::move(protocols)).build());
    }
  }
  directory->queries.push_back(std::move(asked));
  auto answer = NodeBuilder("usync")
                    .attr("index", "0")
                    .attr("last", "true")
                    .children({NodeBuilder("result").children({NodeBuilder("lid").build()}).build(),
                               NodeBuilder("list").children(std::move(users)).build()})
                    .build();
  return {testkit::localservice::stanzas::result_for(query, {std::move(answer)})};
}

class E2eLidLearningTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-lid-learning"});
    service_->rules().when(Match::iq("get").attr("xmlns", "usync"),
                           Script().reply([directory = directory_](const ReplyContext& context) {
                             return answer_lid_query(directory, context);
                           }));

    auto opened = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(dir_ / "store.db"));
    ASSERT_TRUE(opened);
    {
      auto raw = ferrule::storages::sqlite_storage::testing::open_keyed(dir_ / "store.db");
      ferrule::storages::sqlite_storage::testing::exec(
          raw,
          "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
          "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES "
          "(1, '', '', 1, X'', X'', X'', 1, X'', X'')");
    }
    store_ = opened;
    attach_client_with_store(device_with_pn("15551230001:3@u.zaravuzu.net"));
    mapping_ = make_client_mapping(client_, topology_);
    ASSERT_TRUE(mapping_);
  }

  /// attach_client, with the store and Signal cache the mapping works on.
  void attach_client_with_store(ferrule::ferrobase::store::device::Device device) {
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, std::move(device), shared_clock());
    client_ = Client::create({.runtime = runtime_,
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create(),
                              .clock = mutable_clock()});
    attach_wire();
  }

  void TearDown() override {
    mapping_.reset();
    WiredClientFixture::TearDown();
  }

  std::shared_ptr<const LidPnEntry> by_lid(const std::string& lid) {
    return run(mapping_->deps().pairs->by_lid().get(lid));
  }
  bool settled(const std::string& phone, const std::string& lid) { return run(mapping_->is_settled_pair(phone, lid)); }
  std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry> row(const std::string& lid) {
    auto read = run(store_->get_pn_for_lid(lid));
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }
  void put_phone_state(const std::string& phone) {
    ferrule::ferrobase::store_backend::DeviceList list;
    list.user = phone;
    list.devices.push_back({0, 0, false});
    list.devices.push_back({4, 7, false});
    list.timestamp = 1'700'000'000;
    ASSERT_TRUE(run(store_->put_device_list(list)));
    ferrule::ferrobase::libsignal::core::Key32 root;
    root.bytes.fill(9);
    ferrule::ferrobase::libsignal::core::PublicKey32 key{};
    key.fill(9);
    ferrule::ferrobase::store::SessionRecord record;
    record.install_new_state(
        ferrule::ferrobase::libsignal::protocol::state::SessionState::create(3, key, key, root, key));
    ASSERT_TRUE(run(store_->session_write(e2e_address(phone, JidServer::Pn, 4), record.to_stored(std::nullopt))));
  }
  /// The phone-number-keyed state is gone and waits under the LID.
  void expect_moved(const std::string& phone, const std::string& lid) {
    // The move runs in the background after the pair is stored.
    ASSERT_TRUE(spin_until([&] { return static_cast<bool>(*run(store_->get_session(e2e_address(lid, JidServer::Lid, 4)))); }));
    EXPECT_FALSE(*run(store_->get_device_list(phone)));
    const auto moved = *run(store_->get_device_list(lid));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->devices.size(), 2U);
    EXPECT_FALSE(*run(store_->get_session(e2e_address(phone, JidServer::Pn, 4))));
    EXPECT_TRUE(*run(store_->get_session(e2e_address(lid, JidServer::Lid, 4))));
  }

  testkit::support::TempDir dir_;
  std::shared_ptr<LidDirectory> directory_ = std::make_shared<LidDirectory>();
  std::shared_ptr<device_topology::DeviceTopology> topology_ = std::make_shared<device_topology::DeviceTopology>(
      ferrule::cache::new_device_list_cache(ferrule::cache::kDefaultDeviceListLimit, nullptr));
  std::shared_ptr<LidPnMapping> mapping_;
};

TEST_F(E2eLidLearningTest, EachLearningSourceStoresThePairAndMovesThePhoneState) {
  struct Case {
    const char* name;
    LearningSource source;
    std::string expected_text;
  };
  const Case cases[] = {
      {"usync", LearningSource::Usync, "usync"},
      {"message from a phone number", LearningSource::PeerPnMessage, "peer_pn_message"},
      {"message from a LID", LearningSource::PeerLidMessage, "peer_lid_message"},
      {"recipient", LearningSource::RecipientLatestLid, "recipient_latest_lid"},
      {"migration sync", LearningSource::MigrationSyncLatest, "migration_sync_latest"},
      {"blocklist", LearningSource::BlocklistActive, "blocklist_active"},
      {"pairing", LearningSource::Pairing, "pairing"},
      {"device notification", LearningSource::DeviceNotification, "device_notification"},
      {"other", LearningSource::Other, "other"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string phone = "1555770" + std::to_string(100 + n);
    const std::string lid = "8800" + std::to_string(100 + n++);
    put_phone_state(phone);
    // Messages persist in the background on the client's runtime.
    run(mapping_->learn_from_message(lid, phone, c.source, false));
    ASSERT_TRUE(spin_until([&] { return settled(phone, lid); }));
    const auto stored = row(lid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->phone_number, phone);
    EXPECT_EQ(stored->learning_source, c.expected_text);
    ASSERT_TRUE(spin_until([&] { return !*run(store_->get_session(e2e_address(phone, JidServer::Pn, 4))); }));
    expect_moved(phone, lid);
  }
  // History sync and group metadata arrive as batches.
  put_phone_state("15557709901");
  put_phone_state("15557709902");
  run(mapping_->add_mappings({{"8809901", "15557709901"}, {"8809902", "15557709902"}}, LearningSource::Other, false));
  ASSERT_TRUE(spin_until([&] { return settled("15557709901", "8809901") && settled("15557709902", "8809902"); }));
  ASSERT_TRUE(spin_until([&] { return !*run(store_->get_device_list("15557709902")); }));
  expect_moved("15557709901", "8809901");
  expect_moved("15557709902", "8809902");
  EXPECT_TRUE(directory_->queries.empty()) << "no pair here needed the server";
}

TEST_F(E2eLidLearningTest, DoubtfulClaimIsSettledByTheServicesLidAnswer) {
  run(mapping_->add_mapping("880200", "15557700200", LearningSource::Usync));
  put_phone_state("15557700201");
  directory_->lid_of_phone["15557700201"] = "880200";
  // A device notification says the LID now has another number: the
  // service is asked instead of believing it.
  run(mapping_->learn_from_message("880200", "15557700201", LearningSource::DeviceNotification, false));
  ASSERT_TRUE(spin_until([&] { return settled("15557700201", "880200"); }));
  ASSERT_EQ(directory_->queries.size(), 1U);
  EXPECT_EQ(directory_->queries[0], std::vector<std::string>{"15557700201"});
  EXPECT_EQ(by_lid("880200")->learning_source, LearningSource::Usync);
  EXPECT_EQ(row("880200")->phone_number, "15557700201");
  ASSERT_TRUE(spin_until([&] { return !*run(store_->get_device_list("15557700201")); }));
  expect_moved("15557700201", "880200");
}

TEST_F(E2eLidLearningTest, AckAskingForALidRefreshLearnsThePairOnce) {
  AnswerHooks hooks;
  const std::weak_ptr<LidPnMapping> weak = mapping_;
  hooks.refresh_lid = [weak](std::shared_ptr<Client>, Jid jid) -> ferrule::ferrobase::support::Task<void> {
    if (auto mapping = weak.lock()) co_await mapping->refresh_lid(std::move(jid));
  };
  client_->set_answer_hooks(std::move(hooks));
  directory_->lid_of_phone["15557700300"] = "880300";
  put_phone_state("15557700300");

  const Node ack = NodeBuilder("ack")
                       .attr("id", "refresh-1")
                       .attr("class", "message")
                       .attr("refresh_lid", "true")
                       .attr_jid("from", e2e_jid("15557700300", JidServer::Pn))
                       .build();
  ASSERT_TRUE(service_->push(Script().send(ack).send(ack)));
  ASSERT_TRUE(spin_until([&] { return settled("15557700300", "880300"); }));
  ASSERT_TRUE(spin_until([&] { return mapping_->refreshes_in_flight() == 0; }));
  settle();
  EXPECT_EQ(directory_->queries.size(), 1U) << "two acks for the same number at once ask once";
  ASSERT_TRUE(spin_until([&] { return !*run(store_->get_device_list("15557700300")); }));
  expect_moved("15557700300", "880300");
}

TEST_F(E2eLidLearningTest, MigrationSyncCountsOnlyFromTheOwnAccount) {
  // The own number's digits on the LID server are someone else.
  EXPECT_FALSE(run(mapping_->learn_from_migration_sync(e2e_jid("15551230001", JidServer::Lid, 0),
                                                       {{"880400", "15557700400"}},
                                                       LearningSource::MigrationSyncLatest)));
  EXPECT_FALSE(by_lid("880400"));
  put_phone_state("15557700401");
  EXPECT_TRUE(run(mapping_->learn_from_migration_sync(e2e_jid("15551230001", JidServer::Pn, 0),
                                                      {{"880401", "15557700401"}},
                                                      LearningSource::MigrationSyncLatest)));
  ASSERT_TRUE(spin_until([&] { return settled("15557700401", "880401"); }));
  ASSERT_TRUE(spin_until([&] { return !*run(store_->get_device_list("15557700401")); }));
  expect_moved("15557700401", "880401");
}

}  // namespace
}  // namespace ferrule::client::lid_pn::e2e
