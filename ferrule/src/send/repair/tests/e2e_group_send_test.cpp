// End-to-end: a group of fake peer accounts of the local test service, each
// with real Signal state. The client sends to the group over a real
// connection: the first message carries the sender key to every member
// device, later ones only the group ciphertext; the key is replaced when a
// member leaves and when its chain is worn out. Acknowledgements whose
// participant hash differs start the timed fan-out repair of a group
// message, or the resend of a direct message to the devices it missed.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/device_topology/device_topology.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/send/group/group_send.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/group/phash_context.h"
#include "ferrule/src/send/group/sender_key_bookkeeping.h"
#include "ferrule/src/send/repair/group_repair.h"
#include "ferrule/src/send/repair/phash_mismatch.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_record.h"
#include "testkit/localservice/group_info_answers.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_rules.h"

namespace ferrule::send::repair::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;
namespace group = ferrule::send::group;

constexpr const char* kGsClientDevice = "15551230001:3@u.zaravuzu.net";
constexpr const char* kGsClientLid = "100000000001:3@lid";
constexpr const char* kGsGroup = "120363000000000042@g.zaravuzu.net";

class E2eGroupSendTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-group-send"});
    service_->rules().when(Match::tag("receipt"), Script());
    directory_ = std::make_shared<local::PeerDirectory>();
    alice_ = &directory_->add(local::PeerAccount::create(local::KeySource::from_seed("gs-alice"), 15550001111,
                                                         {.devices = {0, 2}}));
    bob_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("gs-bob"), 15550002222, {.devices = {0, 1}}));
    carol_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("gs-carol"), 15550003333, {.devices = {0}}));
    own_user_ = Jid::parse(kGsClientDevice)->to_bare();
    directory_->add_group(group_, {alice_->user(), bob_->user(), carol_->user(), own_user_});
    mailroom_ = std::make_shared<local::PeerMailroom>(directory_, service_->journal());
    local::install_peer_rules(*service_, mailroom_);
    local::install_group_info_answers(*service_, directory_);

    open_stored_client();
    run(persistence_->modify_device(device::SetPn{*Jid::parse(kGsClientDevice)}));
    run(persistence_->modify_device(device::SetLid{*Jid::parse(kGsClientLid)}));
    auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
    identity->set_details("details");
    identity->set_account_signature_key(std::string(32, 'k'));
    run(persistence_->modify_device(device::SetAccount{.account = identity}));
    auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*caches, {});
    ASSERT_TRUE(client_->install_caches(caches));
    // The registry of the group sends, which knows the peers' account keys
    // (as a client does once it has talked to their primaries), so that
    // their companions' key-index lists verify.
    auto registry = ferrule::client::device_registry::make_registry_context(
        nullptr, store_, caches->device_lists, caches->lid_pn, {});
    registry.account_key =
        [directory = directory_](
            Jid user) -> ferrule::ferrobase::support::Task<std::optional<std::array<std::uint8_t, 32>>> {
      const auto* account = directory->account(user.to_bare());
      if (account == nullptr) co_return std::nullopt;
      co_return account->account_key();
    };
    registry_ = registry;
    auto services = std::make_shared<group::GroupSendServices>();
    services->registry = [registry](const std::shared_ptr<ferrule::client::Client>& owner) {
      auto copy = registry;
      copy.client = owner;
      return copy;
    };
    ASSERT_TRUE(group::install_group_send_services(*client_, std::move(services)));
    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
  }

  [[nodiscard]] static std::shared_ptr<const ferrule::ferroschema::Message> text(const std::string& body) {
    auto message = std::make_shared<ferrule::ferroschema::Message>();
    message->set_conversation(body);
    return message;
  }

  /// What the send entry does with the group route: prepare, make the
  /// Signal state durable, write, then record the key holders.
  Node send_group(const std::string& id, const std::string& body) {
    group::GroupSendRequest request{
        .client = client_, .group = group_, .message = text(body), .message_id = id};
    auto prepared = run(group::prepare_group_send(std::move(request)));
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().chain_text());
    if (!prepared) return Node();
    const auto durable = run(client_->write_signal_state());
    EXPECT_TRUE(durable);
    Node copy = prepared->stanza;
    const auto sent = run(client_->send_stanza(std::move(prepared->stanza)));
    EXPECT_TRUE(sent);
    run(group::finish_group_send(client_, std::move(prepared->sender_key_update)));
    prepared->group_lock.reset();
    return copy;
  }

  /// The peer devices that read `body`, as "<device> <kind>" texts.
  [[nodiscard]] std::multiset<std::string> readers_of(const std::string& body) const {
    std::multiset<std::string> out;
    const std::string tail = ": " + body;
    for (const auto& entry : service_->journal().entries()) {
      if (entry.kind != EntryKind::PeerRead) continue;
      const auto& detail = entry.detail;
      if (detail.size() < tail.size() || detail.compare(detail.size() - tail.size(), tail.size(), tail) != 0)
        continue;
      const auto device_end = detail.find(" read ");
      const auto kind_end = detail.find(' ', device_end + 6);
      out.insert(detail.substr(0, device_end) + " " +
                 detail.substr(device_end + 6, kind_end - device_end - 6));
    }
    return out;
  }

  [[nodiscard]] std::size_t key_reads() const {
    std::size_t count = 0;
    for (const auto& entry : service_->journal().entries()) {
      if (entry.kind == EntryKind::PeerRead && entry.detail.find(": sender key for ") != std::string::npos)
        ++count;
    }
    return count;
  }

  /// The <to> devices of a stanza's <participants> (none without one).
  [[nodiscard]] static std::set<std::string> distribution_of(const Node& stanza) {
    std::set<std::string> out;
    if (stanza.children() == nullptr) return out;
    for (const auto& child : *stanza.children()) {
      if (child.tag.view() != "participants" || child.children() == nullptr) continue;
      for (const auto& to : *child.children()) out.insert(std::string(to.attr_str("jid")->view()));
    }
    return out;
  }

  [[nodiscard]] std::set<std::string> devices_of(std::initializer_list<local::PeerAccount*> accounts) const {
    std::set<std::string> out;
    for (auto* account : accounts) {
      for (const auto& d : account->devices()) out.insert(d->jid().to_string());
    }
    return out;
  }

  [[nodiscard]] std::multiset<std::string> skmsg_reads(
      std::initializer_list<local::PeerAccount*> accounts) const {
    std::multiset<std::string> out;
    for (const auto& d : devices_of(accounts)) out.insert(d + " skmsg");
    return out;
  }

  /// The chain id of the own sender key of the group, if there is one.
  std::optional<std::uint32_t> own_chain_id() {
    ferrule::client::signal_store::SignalStoreAdapter stores(client_->persistence(), client_->signal_cache());
    auto record =
        run(stores.load_sender_key(ferrule::ferrobase::libsignal::store::SenderKeyName::for_sender_jid(
            group_, *Jid::parse(kGsClientDevice))));
    if (!record || !*record || (*record)->states.empty()) return std::nullopt;
    return (*record)->states.front().chain_id();
  }

  [[nodiscard]] std::vector<Node> messages_sent() const {
    return service_->journal().received(Match::tag("message"));
  }

  /// An <ack> of message `id` from `from` with the server's `phash`.
  void push_ack(const std::string& id, const Jid& from, const std::string& phash) {
    ASSERT_TRUE(service_->push(Script().send(NodeBuilder("ack")
                                                 .attr("class", "message")
                                                 .attr("id", id)
                                                 .attr_jid("from", from)
                                                 .attr("phash", phash)
                                                 .build())));
  }

  void register_waiter(const std::string& id, ferrule::client::PhashCheckData data) {
    const auto& table = client_->waiter_table();
    const std::lock_guard lock(table->mutex);
    static_cast<void>(table->waiters.insert(id, ferrule::client::ResponseWaiter::generation_phash(
                                                    std::move(data), client_->connection_generation())));
  }

  std::shared_ptr<local::PeerDirectory> directory_;
  local::PeerAccount* alice_ = nullptr;
  local::PeerAccount* bob_ = nullptr;
  local::PeerAccount* carol_ = nullptr;
  Jid own_user_;
  std::shared_ptr<local::PeerMailroom> mailroom_;
  Jid group_ = *Jid::parse(kGsGroup);
  ferrule::client::device_registry::RegistryContext registry_;
};

TEST_F(E2eGroupSendTest, TheFirstMessageCarriesTheSenderKeyToEveryMemberDeviceAndLaterOnesDoNot) {
  const Node first = send_group("3EB0100000000000000001", "hello group");
  EXPECT_EQ(distribution_of(first), devices_of({alice_, bob_, carol_}));
  EXPECT_EQ(first.attr_str("addressing_mode")->view(), "pn");
  ASSERT_NE(first.attr_str("phash"), std::nullopt);
  ASSERT_TRUE(spin_until([&] { return readers_of("hello group").size() == 5; }))
      << service_->journal().to_text();
  EXPECT_EQ(readers_of("hello group"), skmsg_reads({alice_, bob_, carol_}));
  EXPECT_EQ(key_reads(), 5U);

  // The device lists fetched during that send count as a change of those
  // users: its holders are not recorded, so the next send offers the key
  // again (and is recorded, nothing having changed since it began).
  const Node second = send_group("3EB0100000000000000002", "second");
  EXPECT_EQ(distribution_of(second), devices_of({alice_, bob_, carol_}));
  ASSERT_TRUE(spin_until([&] { return readers_of("second").size() == 5; })) << service_->journal().to_text();

  // Every device is recorded as holding the key: no distribution any more.
  const Node third = send_group("3EB0100000000000000003", "third");
  EXPECT_TRUE(distribution_of(third).empty()) << "the key went out again";
  ASSERT_TRUE(spin_until([&] { return readers_of("third").size() == 5; })) << service_->journal().to_text();
  EXPECT_EQ(readers_of("third"), skmsg_reads({alice_, bob_, carol_}));
  EXPECT_EQ(key_reads(), 10U);
}

TEST_F(E2eGroupSendTest, AMemberWhoLeftGetsNoNewKeyAndTheOthersGetAFreshOne) {
  static_cast<void>(send_group("3EB0100000000000000010", "warm up"));
  static_cast<void>(send_group("3EB0100000000000000011", "before"));  // its holders are recorded
  ASSERT_TRUE(spin_until([&] { return readers_of("before").size() == 5; })) << service_->journal().to_text();
  const auto chain_before = own_chain_id();
  ASSERT_TRUE(chain_before.has_value());

  // Carol leaves: the group now lists alice and bob, and the own key of the
  // group is discarded because carol held it.
  directory_->add_group(group_, {alice_->user(), bob_->user(), own_user_});
  run(ferrule::client::sender_keys::rotate_sender_key_on_participant_remove(
      ferrule::client::sender_keys::client_sender_key_host(client_), group_, {{.jid = carol_->user()}}));
  group::GroupSendRequest refresh{.client = client_,
                                  .group = group_,
                                  .message = text("after"),
                                  .message_id = "3EB0100000000000000012",
                                  .refresh_group_metadata = true};
  auto prepared = run(group::prepare_group_send(std::move(refresh)));
  ASSERT_TRUE(prepared) << prepared.error().chain_text();
  ASSERT_TRUE(run(client_->write_signal_state()));
  const Node after = prepared->stanza;
  ASSERT_TRUE(run(client_->send_stanza(std::move(prepared->stanza))));
  run(group::finish_group_send(client_, std::move(prepared->sender_key_update)));
  prepared->group_lock.reset();

  EXPECT_EQ(distribution_of(after), devices_of({alice_, bob_}));
  ASSERT_TRUE(spin_until([&] { return readers_of("after").size() == 4; })) << service_->journal().to_text();
  EXPECT_EQ(readers_of("after"), skmsg_reads({alice_, bob_}));
  EXPECT_EQ(key_reads(), 10U + 4U);  // the fresh key, to the four remaining devices
  const auto chain_after = own_chain_id();
  ASSERT_TRUE(chain_after.has_value());
  EXPECT_NE(*chain_after, *chain_before) << "the key carol held is still in use";
}

TEST_F(E2eGroupSendTest, AWornOutChainIsReplacedAtIteration1000AndNotBefore) {
  static_cast<void>(send_group("3EB0100000000000000020", "warm up"));
  static_cast<void>(send_group("3EB0100000000000000021", "start"));  // its holders are recorded
  ASSERT_TRUE(spin_until([&] { return readers_of("start").size() == 5; })) << service_->journal().to_text();

  // Moves the own chain's iteration as if that many messages had been sent.
  const auto set_iteration = [&](std::uint32_t iteration) {
    ferrule::client::signal_store::SignalStoreAdapter stores(client_->persistence(), client_->signal_cache());
    const auto name = ferrule::ferrobase::libsignal::store::SenderKeyName::for_sender_jid(
        group_, *Jid::parse(kGsClientDevice));
    auto record = run(stores.load_sender_key(name));
    ASSERT_TRUE(record && *record);
    auto changed = **record;
    ASSERT_FALSE(changed.states.empty());
    ASSERT_TRUE(changed.states.front().chain_key.has_value());
    changed.states.front().chain_key->iteration = iteration;
    ASSERT_TRUE(run(stores.store_sender_key(name, std::move(changed))));
  };
  set_iteration(999);
  const Node at_999 = send_group("3EB0100000000000000022", "at 999");
  EXPECT_TRUE(distribution_of(at_999).empty());
  set_iteration(1000);
  const Node rotated = send_group("3EB0100000000000000023", "rotated");
  EXPECT_EQ(distribution_of(rotated), devices_of({alice_, bob_, carol_}));
  ASSERT_TRUE(spin_until([&] { return readers_of("rotated").size() == 5; })) << service_->journal().to_text();
  EXPECT_EQ(readers_of("rotated"), skmsg_reads({alice_, bob_, carol_}));
}

TEST_F(E2eGroupSendTest, AMismatchingHashRepairsTheFanOutToTheMissedDeviceOnly) {
  install_repair_hooks(*client_, {});
  // The keys and sessions exist from an earlier message.
  static_cast<void>(send_group("3EB0100000000000000031", "warm up"));
  ASSERT_TRUE(spin_until([&] { return readers_of("warm up").size() == 5; })) << service_->journal().to_text();

  // A message kept for repairs whose send reached every device but bob:1.
  const std::string id = "3EB0100000000000000032";
  const auto markers = group::read_change_markers(*client_);
  run(ferrule::send::sent_messages::store(client_, group_, id, *text("repair me")));
  group::GroupSendOutcome outcome;
  outcome.sender = *Jid::parse(kGsClientDevice);
  std::vector<Jid> reached;
  for (const auto& d : devices_of({alice_, bob_, carol_})) {
    if (d != bob_->device(1)->jid().to_string()) reached.push_back(*Jid::parse(d));
  }
  outcome.reached_devices = std::make_shared<const std::vector<Jid>>(std::move(reached));
  register_waiter(
      id, group::group_phash_check(group_, "2:ours", outcome, markers, client_->connection_generation()));
  const auto before = messages_sent().size();

  push_ack(id, group_, "2:server");
  ASSERT_TRUE(spin_until([&] { return readers_of("repair me").size() == 1; }))
      << service_->journal().to_text();
  settle();
  const auto reads = readers_of("repair me");
  ASSERT_EQ(reads.size(), 1U);
  EXPECT_EQ(reads.begin()->rfind(bob_->device(1)->jid().to_string() + " ", 0), 0U) << *reads.begin();
  const auto sent = messages_sent();
  ASSERT_EQ(sent.size(), before + 1);
  const Node& repair = sent.back();
  EXPECT_EQ(repair.attr_str("device_fanout")->view(), "false");
  EXPECT_EQ(repair.attr_str("id")->view(), id);
  EXPECT_EQ(distribution_of(repair), std::set<std::string>{bob_->device(1)->jid().to_string()});
}

TEST_F(E2eGroupSendTest, AMatchingHashStartsNothing) {
  install_repair_hooks(*client_, {});
  static_cast<void>(send_group("3EB0100000000000000041", "warm up"));
  ASSERT_TRUE(spin_until([&] { return readers_of("warm up").size() == 5; })) << service_->journal().to_text();
  const std::string id = "3EB0100000000000000042";
  run(ferrule::send::sent_messages::store(client_, group_, id, *text("no repair")));
  group::GroupSendOutcome outcome;
  outcome.sender = *Jid::parse(kGsClientDevice);
  outcome.reached_devices =
      std::make_shared<const std::vector<Jid>>(std::vector<Jid>{alice_->device(0)->jid()});
  register_waiter(id,
                  group::group_phash_check(group_, "2:same", outcome, group::read_change_markers(*client_),
                                           client_->connection_generation()));
  const auto before = messages_sent().size();
  push_ack(id, group_, "2:same");
  settle();
  EXPECT_EQ(messages_sent().size(), before);
  EXPECT_TRUE(readers_of("no repair").empty());
}

TEST_F(E2eGroupSendTest, ADirectMismatchResendsToTheResolvedDeviceTheSendMissed) {
  std::mutex mutex;
  std::vector<std::string> resent;
  RepairSeams seams;
  seams.resend = [&](ResendRequest request) -> Task<std::expected<void, GeneralError>> {
    const std::lock_guard lock(mutex);
    resent.push_back(request.device.to_string() + (request.recipient ? " as own" : "") + " " +
                     request.message->conversation());
    co_return std::expected<void, GeneralError>{};
  };
  install_repair_hooks(*client_, seams);
  const std::string id = "3EB0100000000000000051";
  run(ferrule::send::sent_messages::store(client_, alice_->user(), id, *text("to alice")));
  const auto addressed = std::make_shared<const std::vector<Jid>>(std::vector<Jid>{alice_->device(0)->jid()});
  const auto resolved = std::make_shared<const std::vector<Jid>>(
      std::vector<Jid>{alice_->device(0)->jid(), alice_->device(2)->jid()});
  register_waiter(id, group::direct_phash_check(alice_->user(), "2:ours", addressed, resolved,
                                                client_->connection_generation()));
  push_ack(id, alice_->user(), "2:server");
  ASSERT_TRUE(spin_until([&] {
    const std::lock_guard lock(mutex);
    return !resent.empty();
  })) << service_->journal().to_text();
  settle();
  const std::lock_guard lock(mutex);
  EXPECT_EQ(resent, std::vector<std::string>{alice_->device(2)->jid().to_string() + " to alice"});
}

TEST_F(E2eGroupSendTest, HoldersAreRecordedOnlyWhenTheirDeviceListsDidNotChangeSinceTheSendBegan) {
  const auto host = ferrule::client::sender_keys::client_sender_key_host(client_);
  const std::string key = group_.to_string();
  auto& journal = registry_.topology->journal();
  const auto holds = [&](const Jid& device) {
    const auto record = run(group::read_sender_key_record(host, key));
    return ferrule::sender_key_device_cache::contains(*record, device.user.view(), device.device);
  };
  const Jid alice0 = alice_->device(0)->jid();
  const Jid alice2 = alice_->device(2)->jid();
  const Jid own_other = Jid::parse(kGsClientDevice)->with_device(7);

  // A change of someone else's list since the send began: recorded.
  const auto unrelated = journal.current();
  journal.record({std::string("15559999999")});
  run(group::update_sender_key_devices(client_, key, {alice0, own_other}, unrelated, nullptr));
  EXPECT_TRUE(holds(alice0));
  EXPECT_FALSE(holds(own_other)) << "the own account's devices are never recorded";

  // A change of alice's list since the send began: nothing recorded.
  const auto before_change = journal.current();
  journal.record({std::string(alice_->user().user.view())});
  run(group::update_sender_key_devices(client_, key, {alice2}, before_change, nullptr));
  EXPECT_FALSE(holds(alice2));

  // The same when only her LID was recorded as changed, the pair known
  // from the group.
  auto paired = std::make_shared<ferrule::ferrobase::cached_records::GroupRoutingInfo>();
  paired->lid_to_pn_map.emplace_back("200000000002", alice_->user());
  const auto before_lid_change = journal.current();
  journal.record({std::string("200000000002")});
  run(group::update_sender_key_devices(client_, key, {alice2}, before_lid_change, paired));
  EXPECT_FALSE(holds(alice2));
  run(group::update_sender_key_devices(client_, key, {alice2}, journal.current(), paired));
  EXPECT_TRUE(holds(alice2));
}

TEST_F(E2eGroupSendTest, StatusPostsAreCheckedBeforeAnythingIsStoredOrSent) {
  const auto before = messages_sent().size();
  const auto post = [&](std::vector<Jid> recipients, std::vector<Node> extra) {
    group::StatusSendRequest request{.client = client_,
                                     .message = text("my status"),
                                     .recipients = std::move(recipients),
                                     .extra_nodes = std::move(extra)};
    return run(group::send_status_broadcast(std::move(request)));
  };
  auto none = post({}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid send request: cannot send status with no recipients");
  auto reserved = post({alice_->user()}, {NodeBuilder("enc").build()});
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().message(),
            "invalid send request: extra stanza child <enc> is reserved by the send pipeline");
  auto to_group = post({group_}, {});
  ASSERT_FALSE(to_group);
  EXPECT_EQ(to_group.error().kind(), ferrule::request::SendError::Kind::InvalidRequest);
  // Phone numbers whose LID nobody knows leave no audience.
  auto unknown = post({alice_->user(), bob_->user()}, {});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("No valid status recipients after LID resolution"),
            std::string::npos)
      << unknown.error().message();
  settle();
  EXPECT_EQ(messages_sent().size(), before);
}

TEST_F(E2eGroupSendTest, AStatusListsItsWholeAudienceWithThePrivacySetting) {
  const Jid reader_a = *Jid::parse("200000000011@lid");
  const Jid reader_b = *Jid::parse("200000000012@lid");
  group::StatusSendRequest request{.client = client_,
                                   .message = text("my status"),
                                   .recipients = {reader_a, reader_b, reader_a},
                                   .status_setting = group::StatusPrivacy::Allowlist,
                                   .message_id = std::string("3EB0100000000000000061"),
                                   .extra_nodes = {NodeBuilder("extra").build()}};
  auto posted = run(group::send_status_broadcast(std::move(request)));
  ASSERT_TRUE(posted) << posted.error().message();
  EXPECT_EQ(posted->message_id, "3EB0100000000000000061");
  settle();
  const auto sent = messages_sent();
  ASSERT_FALSE(sent.empty());
  const Node& status = sent.back();
  EXPECT_EQ(status.attr_str("to")->view(), "status@broadcast");
  EXPECT_EQ(status.attr_str("phash"), std::nullopt);
  EXPECT_EQ(status.attr_str("addressing_mode"), std::nullopt);
  EXPECT_EQ(distribution_of(status),
            (std::set<std::string>{reader_a.to_string(), reader_b.to_string(),
                                   Jid::parse(kGsClientLid)->to_bare().to_string()}));
  std::vector<std::string> tags;
  for (const auto& child : *status.children()) tags.emplace_back(child.tag.view());
  const auto extra = std::ranges::find(tags, "extra");
  const auto meta = std::ranges::find(tags, "meta");
  ASSERT_NE(meta, tags.end());
  EXPECT_LT(extra, meta) << "the privacy setting follows the caller's children";
  for (const auto& child : *status.children()) {
    if (child.tag.view() == "meta") {
      EXPECT_EQ(child.attr_str("status_setting")->view(), "allowlist");
    }
  }
  // Kept for retries under the status chat.
  const auto kept = run(ferrule::send::sent_messages::get(
      *client_, run(ferrule::send::sent_messages::sent_message_key(
                    *client_, Jid::parse("status@broadcast").value(), "3EB0100000000000000061"))));
  EXPECT_TRUE(kept.has_value());
}

TEST_F(E2eGroupSendTest, OneGroupRefreshPerConnectionIsReusedForAMinute) {
  const auto group_queries = [&] {
    return service_->journal().received(Match::iq("get").attr("xmlns", "w:g2")).size();
  };
  const auto generation = client_->connection_generation();
  EXPECT_TRUE(run(refresh_group_once(client_, generation, group_, false)));
  EXPECT_TRUE(run(refresh_group_once(client_, generation, group_, false)));
  EXPECT_EQ(group_queries(), 1U);
  advance(std::chrono::seconds(61));
  EXPECT_TRUE(run(refresh_group_once(client_, generation, group_, false)));
  EXPECT_EQ(group_queries(), 2U);
  // Another connection's refresh never counts for this one.
  EXPECT_FALSE(run(refresh_group_once(client_, generation + 1, group_, false)));
  EXPECT_EQ(group_queries(), 2U);
}

}  // namespace
}  // namespace ferrule::send::repair::e2e
