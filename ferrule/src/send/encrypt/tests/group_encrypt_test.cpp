// Group encryption against fake peers: the SKDM reaches the devices that
// need it (pairwise, pre-key messages), the peers then decrypt the skmsg;
// devices that already hold the key get none; the stanza's form, the lock
// order and the failures of a required distribution.
#include "ferrule/src/send/encrypt/group_encrypt.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/src/client/context/fanout_lists.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/src/send/encrypt/tests/encrypt_fixture.h"
#include "ferrule/src/send/participant_hash.h"
#include "ferrule/src/send/skdm_targets.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_record.h"

namespace ferrule::send::encrypt::test {
namespace {

namespace context = ferrule::ferrobase::client::context;
using ferrule::ferrobase::libsignal::store::SenderKeyName;

class GroupEncryptTest : public EncryptFixture {
 protected:
  GroupEncryptTest() { message_.set_conversation("group hello"); }

  GroupEncryptRequest request(std::vector<Jid> participants, bool lid = false) {
    GroupEncryptRequest out;
    out.group = context::GroupInfo::create(std::move(participants),
                                           lid ? context::kLidAddressing : context::kPnAddressing, {});
    out.own_pn = own_pn_;
    out.own_lid = own_lid_;
    out.to = group_;
    out.id = "3EB0AA";
    return out;
  }

  std::expected<PreparedGroupStanza, GroupEncryptError> encrypt(GroupEncryptRequest r) {
    return run(encrypt_group(std::move(r), message_, runtime_, stores(), resolver_));
  }

  static std::vector<std::string> attr_list(const Node& node) {
    std::vector<std::string> out;
    for (const auto& attr : node.attrs) out.push_back(std::string(attr.key.view()) + "=" + attr.value.to_string());
    return out;
  }
  static std::vector<std::string> child_tags(const Node& node) {
    std::vector<std::string> out;
    for (const auto& child : *node.children()) out.push_back(std::string(child.tag.view()));
    return out;
  }
  static const Node* child(const Node& node, std::string_view tag) {
    for (const auto& c : *node.children())
      if (c.tag.view() == tag) return &c;
    return nullptr;
  }
  /// The <to> elements of <participants>, by device text.
  static std::map<std::string, const Node*> distribution(const Node& stanza) {
    std::map<std::string, const Node*> out;
    const Node* participants = child(stanza, "participants");
    if (participants == nullptr) return out;
    for (const auto& to : *participants->children()) out[to.attrs[0].value.jid()->to_string()] = &to;
    return out;
  }

  /// The peer device takes its SKDM from `to` (as a pre-key message from
  /// `sender`) and keeps the sender key.
  void peer_takes_skdm(local::PeerDevice& peer, const Node& to, const Jid& sender) {
    const Node& enc = to.children()->front();
    const auto type = enc.attr_str("type")->str();
    auto plain = peer.decrypt_from(sender, type, std::get<Bytes>(*enc.content));
    ASSERT_TRUE(plain) << plain.error().message();
    const auto skdm = decode(unpad(*plain));
    ASSERT_TRUE(skdm.has_sender_key_distribution_message());
    EXPECT_EQ(skdm.sender_key_distribution_message().group_id(), group_.to_string());
    const auto& axolotl = skdm.sender_key_distribution_message().axolotl_sender_key_distribution_message();
    auto kept = peer.process_distribution(group_, sender, Bytes(axolotl.begin(), axolotl.end()));
    ASSERT_TRUE(kept) << kept.error().message();
  }

  /// What the peer device reads of the stanza's skmsg.
  std::optional<ferroschema::Message> peer_reads(local::PeerDevice& peer, const Node& stanza, const Jid& sender) {
    const Node* enc = child(stanza, "enc");
    if (enc == nullptr) return std::nullopt;
    auto plain = peer.group_decrypt(group_, sender, std::get<Bytes>(*enc->content));
    if (!plain) {
      ADD_FAILURE() << plain.error().message();
      return std::nullopt;
    }
    return decode(unpad(*plain));
  }

  Jid group_ = Jid::with_user_server("120363001", JidServer::Group);
  ferroschema::Message message_;
};

TEST_F(GroupEncryptTest, TheKeyReachesEveryDeviceAndThePeersDecryptTheGroupMessage) {
  auto& alice = add_account("alice", 15550001111, {0, 2});
  auto& bob = add_account("bob", 15550002222, {0});
  auto& own = add_account("own", 15559990000, {0, 2});
  // The own account's list also names the sending device, which gets nothing.
  resolver_.device_lists[own.user().to_string()].push_back(own_pn_);

  auto r = request({alice.user(), bob.user()});
  r.resolve_targets = true;
  const auto prepared = encrypt(std::move(r));
  ASSERT_TRUE(prepared) << prepared.error().error.chain_text();

  const std::vector<Jid> expected_targets{alice.device(0)->jid(), alice.device(2)->jid(), bob.device(0)->jid(),
                                          own.device(0)->jid(), own.device(2)->jid()};
  std::vector<Jid> sorted_expected = expected_targets;
  context::jid_list::sort_dedup(sorted_expected);
  EXPECT_EQ(prepared->targets, sorted_expected);
  EXPECT_EQ(prepared->sender, own_pn_);
  EXPECT_TRUE(prepared->resync_users.empty());
  ASSERT_EQ(resolver_.user_queries.size(), 1U);
  EXPECT_EQ(resolver_.user_queries[0].size(), 3U) << "the participants and the own user";

  const auto expected_phash = participant_hash(context::collect_distinct_devices(sorted_expected, own_pn_));
  ASSERT_TRUE(expected_phash);
  EXPECT_EQ(prepared->phash, *expected_phash);
  const Node& stanza = prepared->node;
  EXPECT_EQ(stanza.tag.view(), "message");
  EXPECT_EQ(attr_list(stanza),
            (std::vector<std::string>{"to=" + group_.to_string(), "id=3EB0AA", "type=text", "addressing_mode=pn",
                                      "phash=" + *expected_phash}));
  // A pkmsg is among them but no account was given: no <device-identity>.
  EXPECT_EQ(child_tags(stanza), (std::vector<std::string>{"participants", "enc", "reporting"}));
  EXPECT_EQ(attr_list(*child(stanza, "enc")), (std::vector<std::string>{"v=2", "type=skmsg"}));

  const auto targets = distribution(stanza);
  ASSERT_EQ(targets.size(), 5U);
  for (const auto& device : expected_targets) {
    auto* peer = resolver_.peers.at(device.to_string());
    ASSERT_TRUE(targets.contains(device.to_string())) << device.to_string();
    const Node& to = *targets.at(device.to_string());
    EXPECT_EQ(attr_list(to.children()->front()), (std::vector<std::string>{"v=2", "type=pkmsg"}))
        << "SKDM elements never carry a mediatype";
    peer_takes_skdm(*peer, to, own_pn_);
    const auto read = peer_reads(*peer, stanza, own_pn_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->conversation(), "group hello");
    ASSERT_TRUE(prepared->message_secret.has_value());
    EXPECT_EQ(read->message_context_info().message_secret(),
              std::string(prepared->message_secret->begin(), prepared->message_secret->end()));
    EXPECT_EQ(read->message_context_info().reporting_token_version(), 2);
  }

  // The stored record moved on by one iteration.
  const auto record = client_stores_->sender_keys.find(SenderKeyName::for_sender_jid(group_, own_pn_));
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->states.size(), 1U);
  EXPECT_EQ(record->states.front().chain_key->iteration, 1U);
  EXPECT_LT(record->states.front().chain_id(), 1U << 31);

  // A newcomer gets the key; the devices that hold it get nothing and read
  // the next message with the key they have.
  auto& carol = add_account("carol", 15550003333, {0});
  const Jid carol0 = carol.device(0)->jid();
  message_.set_conversation("second");
  // The holders are recorded after the first send; the send path's target
  // selection then names only the newcomer.
  std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus> rows;
  for (const auto& device : prepared->targets) rows.push_back({device.to_string(), true});
  const auto holders = ferrule::sender_key_device_cache::load(rows);
  std::vector<Jid> group_devices = prepared->targets;
  group_devices.push_back(carol0);
  group_devices.push_back(own_pn_);
  const auto needed = collect_skdm_targets(group_.to_string(), group_devices, *holders, own_pn_);
  EXPECT_EQ(needed, std::vector<Jid>{carol0});
  auto second = request({alice.user(), bob.user(), carol.user()});
  second.targets = needed;
  const auto next = encrypt(std::move(second));
  ASSERT_TRUE(next) << next.error().error.chain_text();
  const auto second_targets = distribution(next->node);
  ASSERT_EQ(second_targets.size(), 1U);
  ASSERT_TRUE(second_targets.contains(carol0.to_string()));
  peer_takes_skdm(*carol.device(0), *second_targets.at(carol0.to_string()), own_pn_);
  for (auto* peer : {carol.device(0), alice.device(2), bob.device(0)}) {
    const auto read = peer_reads(*peer, next->node, own_pn_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->conversation(), "second");
  }
}

TEST_F(GroupEncryptTest, NoTargetsAndNoResolutionSendsOnlyTheSkmsgAndNeedsAKey) {
  auto r = request({});
  const auto failed = encrypt(r);
  ASSERT_FALSE(failed);
  const std::string text = failed.error().error.chain_text();
  EXPECT_TRUE(text.starts_with("group encrypt failed: ")) << text;
  EXPECT_TRUE(text.ends_with("no sender key record for group " + group_.to_string() + " sender " +
                             ferrule::ferrobase::binary::LogJid(own_pn_).to_string()))
      << text;
  EXPECT_EQ(resolver_.locked.size(), 1U);
  EXPECT_TRUE(resolver_.locked[0].empty());

  // A group whose only participant is the sender: the list exists but is
  // empty; the key is created, nothing is distributed.
  auto alone = request({own_pn_.to_bare()});
  alone.resolve_targets = true;
  const auto sent = encrypt(alone);
  ASSERT_TRUE(sent) << sent.error().error.chain_text();
  EXPECT_EQ(child_tags(sent->node), (std::vector<std::string>{"enc", "reporting"}));
  EXPECT_TRUE(sent->targets.empty());
  EXPECT_TRUE(resolver_.fetches.empty());

  alone.required = true;
  const auto required = encrypt(alone);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(), "required sender-key distribution has no targets");

  // Explicit empty targets resolve nothing even when asked to.
  auto empty = request({own_pn_.to_bare()});
  empty.targets = std::vector<Jid>{};
  empty.resolve_targets = true;
  ASSERT_TRUE(encrypt(empty));
  EXPECT_EQ(resolver_.user_queries.size(), 2U);
}

TEST_F(GroupEncryptTest, StatusHasNoAddressingModeNorHashAndLidGroupsUseTheLid) {
  auto& alice = add_account("alice", 15550001111, {0});
  group_ = Jid::with_user_server("status", JidServer::Broadcast);
  auto status = request({alice.user()});
  status.resolve_targets = true;
  status.edit = ferrule::ferrobase::messages::EditAttribute(ferrule::ferrobase::messages::EditAttribute::Kind::One);
  const auto sent = encrypt(status);
  ASSERT_TRUE(sent) << sent.error().error.chain_text();
  EXPECT_EQ(attr_list(sent->node),
            (std::vector<std::string>{"to=status@broadcast", "id=3EB0AA", "type=text", "edit=1"}));
  EXPECT_FALSE(sent->phash.has_value());
  // Edit "1" hides decryption failures on every <enc>.
  EXPECT_EQ(attr_list(*child(sent->node, "enc")), (std::vector<std::string>{"v=2", "type=skmsg", "decrypt-fail=hide"}));
  for (const auto& [device, to] : distribution(sent->node))
    EXPECT_EQ(attr_list(to->children()->front()), (std::vector<std::string>{"v=2", "type=pkmsg", "decrypt-fail=hide"}));

  // A LID-addressed group: the sender is the own LID and phone-number
  // devices the table knows become LID devices.
  group_ = Jid::with_user_server("120363009", JidServer::Group);
  auto& bob = add_account("bob", 15550002222, {0});
  const Jid bob_lid_user = Jid::with_user_server("5002", JidServer::Lid);
  Jid bob_lid0 = bob_lid_user;
  resolver_.peers[bob_lid0.to_string()] = bob.device(0);
  GroupEncryptRequest lid = request({bob_lid_user}, /*lid=*/true);
  lid.group = context::GroupInfo::create({bob_lid_user}, context::kLidAddressing,
                                         {{"5002", bob.user()}});
  lid.resolve_targets = true;
  const auto lid_sent = encrypt(lid);
  ASSERT_TRUE(lid_sent) << lid_sent.error().error.chain_text();
  EXPECT_EQ(lid_sent->sender, own_lid_);
  const auto attrs = attr_list(lid_sent->node);
  EXPECT_EQ(attrs[3], "addressing_mode=lid");
  const auto targets = distribution(lid_sent->node);
  ASSERT_TRUE(targets.contains(bob_lid0.to_string()));
  peer_takes_skdm(*bob.device(0), *targets.at(bob_lid0.to_string()), own_lid_);
  const auto read = peer_reads(*bob.device(0), lid_sent->node, own_lid_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->conversation(), "group hello");
}

TEST_F(GroupEncryptTest, BadAndRefusedTargetsAreLeftOutAndReported) {
  auto& alice = add_account("alice", 15550001111, {0, 2});
  auto& bob = add_account("bob", 15550002222, {0});
  const Jid alice2 = alice.device(2)->jid();
  const Jid bob0 = bob.device(0)->jid();
  resolver_.bad_signature.insert(alice2.to_string());
  resolver_.rejections[bob0.to_string()] = 406;
  auto r = request({alice.user(), bob.user()});
  r.targets = std::vector<Jid>{alice.device(0)->jid(), alice2, bob0};
  const auto sent = encrypt(r);
  ASSERT_TRUE(sent) << sent.error().error.chain_text();
  const auto targets = distribution(sent->node);
  EXPECT_EQ(targets.size(), 1U);
  EXPECT_TRUE(targets.contains(alice.device(0)->jid().to_string()));
  // The refused primary is dropped from the targets; a companion stays.
  EXPECT_EQ(sent->targets, (std::vector<Jid>{alice.device(0)->jid(), alice2}));
  EXPECT_EQ(sent->resync_users, std::vector<std::string>{"15550002222"});
  EXPECT_EQ(resolver_.count(SendCounter::BundleFailed), 1U);
  EXPECT_EQ(resolver_.count(SendCounter::Rejected), 1U);
  peer_takes_skdm(*alice.device(0), *targets.begin()->second, own_pn_);
  const auto read = peer_reads(*alice.device(0), sent->node, own_pn_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->conversation(), "group hello");

  // A retry for one device that cannot get a session fails as a whole.
  auto retry = request({bob.user()});
  retry.targets = std::vector<Jid>{bob0};
  retry.required = true;
  const auto failed = encrypt(retry);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to encrypt for ")) << failed.error().message();
  EXPECT_EQ(failed.error().resync_users, std::vector<std::string>{"15550002222"});
}

TEST_F(GroupEncryptTest, ThePreKeyMessageBringsTheDeviceIdentityWhenTheAccountIsThere) {
  auto& alice = add_account("alice", 15550001111, {0});
  ferroschema::ADVSignedDeviceIdentity account;
  account.set_details("details");
  auto r = request({alice.user()});
  r.targets = std::vector<Jid>{alice.device(0)->jid()};
  r.account = &account;
  const auto sent = encrypt(r);
  ASSERT_TRUE(sent);
  EXPECT_EQ(child_tags(sent->node), (std::vector<std::string>{"participants", "device-identity", "enc", "reporting"}));
  EXPECT_EQ(std::get<Bytes>(*child(sent->node, "device-identity")->content),
            (Bytes{0x0A, 7, 'd', 'e', 't', 'a', 'i', 'l', 's'}));
}

TEST_F(GroupEncryptTest, LocksAreTakenInOrderAndTheSetupLockIsFreeWhileWaitingForTheKeyLock) {
  auto& alice = add_account("alice", 15550001111, {0});
  const SenderKeyName name = SenderKeyName::for_sender_jid(group_, own_pn_);
  auto key_lock = run(client_stores_->sender_keys.sender_key_lock(name));
  auto setup_lock = run(client_stores_->sender_keys.sender_key_setup_lock(name));
  auto held = key_lock->try_lock();
  ASSERT_TRUE(held.has_value());

  auto r = request({alice.user()});
  r.targets = std::vector<Jid>{alice.device(0)->jid()};
  std::optional<std::expected<PreparedGroupStanza, GroupEncryptError>> result;
  boost::asio::co_spawn(io_, encrypt_group(std::move(r), message_, runtime_, stores(), resolver_),
                        [&](std::exception_ptr, std::expected<PreparedGroupStanza, GroupEncryptError> out) {
                          result = std::move(out);
                        });
  io_.restart();
  for (int i = 0; i < 200 && io_.poll() > 0; ++i) {
  }
  EXPECT_FALSE(result.has_value()) << "the send waits for the sender-key lock";
  EXPECT_EQ(resolver_.fetches.size(), 1U) << "the sessions were prepared before";
  // The target's session lock is held, the setup lock is not.
  EXPECT_TRUE(setup_lock->try_lock().has_value());
  auto session_lock = run(ferrule::cache::lock_object(
      resolver_.locks, std::string(ferrule::ferrobase::libsignal::protocol::with_jid(alice.device(0)->jid()).text())));
  EXPECT_FALSE(session_lock->try_lock().has_value());

  held->release();
  io_.restart();
  for (int i = 0; i < 1000 && !result; ++i) io_.run_one();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << (*result).error().error.chain_text();
  EXPECT_TRUE(session_lock->try_lock().has_value()) << "session locks end with the call";
}

TEST(SkdmPlaintext, ByteLayout) {
  const Jid group = Jid::with_user_server("1203", JidServer::Group);
  const Bytes skdm{0x33, 0x44};
  const Bytes out = skdm_plaintext(group, skdm, 2);
  const std::string text = group.to_string();
  Bytes expected{0x12, static_cast<std::uint8_t>(2 + text.size() + 2 + 2), 0x0A,
                 static_cast<std::uint8_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  expected.insert(expected.end(), {0x12, 0x02, 0x33, 0x44, 2, 2});
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace ferrule::send::encrypt::test
