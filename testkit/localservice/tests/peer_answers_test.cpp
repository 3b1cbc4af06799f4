// The service's answers about its peers, through the project's node codec:
// device lists with the signed key-index list, and pre-key bundles that the
// client's engine starts working sessions from.
#include "testkit/localservice/usync_answers.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/tests/support/peer_reading.h"

namespace testkit::localservice {
namespace {

using namespace testkit::localservice::e2e::reading;

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::binary::NodeRef;

Jid user_jid(std::string_view user, std::uint16_t device = 0) {
  Jid jid;
  jid.user = ferrule::ferrobase::binary::CompactText(std::string(user));
  jid.server = JidServer::Pn;
  jid.device = device;
  return jid;
}

/// `node` as the client receives it: marshalled and decoded by the codec.
Node through_codec(const Node& node) {
  const auto bytes = ferrule::ferrobase::binary::encoder::marshal(node);
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  const auto decoded = ferrule::ferrobase::binary::unmarshal_ref(ByteView(*bytes).subspan(1));
  EXPECT_TRUE(decoded) << decoded.error().to_string();
  return decoded ? decoded->to_owned() : Node{};
}

Node usync_query(std::vector<Jid> users) {
  std::vector<Node> list;
  for (const auto& user : users) list.push_back(NodeBuilder("user").attr_jid("jid", user).build());
  auto usync = NodeBuilder("usync")
                   .attr("sid", "sync-7")
                   .attr("mode", "query")
                   .attr("context", "message")
                   .attr("index", "0")
                   .attr("last", "true")
                   .children({NodeBuilder("query").children({NodeBuilder("devices").attr("version", "2").build()}).build(),
                              NodeBuilder("list").children(std::move(list)).build()})
                   .build();
  return NodeBuilder("iq").attr("id", "41").attr("xmlns", "usync").attr("type", "get").children({std::move(usync)}).build();
}

Node key_fetch(std::vector<Jid> devices) {
  std::vector<Node> users;
  for (const auto& device : devices) users.push_back(NodeBuilder("user").attr_jid("jid", device).build());
  return NodeBuilder("iq")
      .attr("id", "42")
      .attr("xmlns", "encrypt")
      .attr("type", "get")
      .children({NodeBuilder("key").children(std::move(users)).build()})
      .build();
}

class PeerAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = &directory_.add(PeerAccount::create(keys_, 15550001111, {.devices = {0, 3, 7}, .one_time_pre_keys = 1}));
  }

  const KeySource keys_ = KeySource::from_seed("peer-answers-test");
  PeerDirectory directory_;
  PeerAccount* alice_ = nullptr;
};

TEST_F(PeerAnswersTest, UsyncAnswerListsThePeersDevicesAndItsSignedKeyIndexList) {
  const auto answer = through_codec(usync_answer(usync_query({user_jid("15550001111"), user_jid("15559999999")}),
                                                 directory_));
  EXPECT_EQ(attr_of(answer, "type"), "result");
  EXPECT_EQ(attr_of(answer, "id"), "41");
  const auto* usync = child(&answer, "usync");
  ASSERT_NE(usync, nullptr);
  EXPECT_EQ(attr_of(*usync, "sid"), "sync-7");
  EXPECT_NE(child(child(usync, "result"), "devices"), nullptr);
  const auto users = all(child(usync, "list"), "user");
  ASSERT_EQ(users.size(), 2u);

  EXPECT_EQ(jid_attr(*users[0], "jid"), user_jid("15550001111"));
  const auto* devices = child(users[0], "devices");
  const auto* list = child(devices, "device-list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(attr_of(*list, "hash"), alice_->device_hash());
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  for (const auto* device : all(list, "device")) seen.emplace_back(*attr_of(*device, "id"), attr_of(*device, "key-index"));
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"0", std::nullopt}, {"3", "1"}, {"7", "2"}};
  EXPECT_EQ(seen, expected);
  const auto* key_index_list = child(devices, "key-index-list");
  ASSERT_NE(key_index_list, nullptr);
  EXPECT_EQ(attr_of(*key_index_list, "ts"), std::to_string(alice_->key_index_ts()));
  const auto verified = verify_key_index_list(content(key_index_list), alice_->account_key());
  ASSERT_TRUE(verified) << verified.error().message();
  // Every companion the list names is vouched for by the signed list.
  EXPECT_EQ(verified->valid_indexes, (std::vector<std::uint32_t>{1, 2}));

  // A user the service has no peer for: an error in its devices protocol.
  const auto* unknown = child(child(users[1], "devices"), "error");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(attr_of(*unknown, "code"), "404");
  EXPECT_EQ(child(child(users[1], "devices"), "device-list"), nullptr);
}

TEST_F(PeerAnswersTest, PreKeyAnswerCarriesBundlesTheClientsEngineStartsSessionsFrom) {
  auto client = PeerAccount::create(KeySource::from_seed("client"), 15551230001, {.devices = {2}});
  auto& writer = *client->device(2);
  const auto answer = through_codec(pre_key_answer(key_fetch({alice_->device(0)->jid(), alice_->device(7)->jid()}),
                                                   directory_));
  EXPECT_EQ(attr_of(answer, "type"), "result");
  const auto users = all(child(&answer, "list"), "user");
  ASSERT_EQ(users.size(), 2u);
  for (std::size_t i = 0; i < users.size(); ++i) {
    const auto jid = jid_attr(*users[i], "jid");
    ASSERT_TRUE(jid);
    auto* device = directory_.device(*jid);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(content(child(users[i], "type")), Bytes{5});
    const auto bundle = bundle_of(*users[i]);
    EXPECT_EQ(bundle.pre_key_id, 1u);
    ASSERT_TRUE(writer.start_session(*jid, bundle));
    const auto ciphertext = writer.encrypt_for(*jid, padded_text_message("ping " + jid->to_string()));
    ASSERT_TRUE(ciphertext);
    EXPECT_EQ(ciphertext->type, "pkmsg");
    const auto padded = device->decrypt_from(writer.jid(), "pkmsg", ciphertext->bytes);
    ASSERT_TRUE(padded) << padded.error().message();
    EXPECT_EQ(read_plaintext(*padded)->text, "ping " + jid->to_string());
  }
  // The primary carries no signed identity; the companion's passes the
  // project's check with the account key it names.
  EXPECT_EQ(child(users[0], "device-identity"), nullptr);
  const auto identity = content(child(users[1], "device-identity"));
  const auto checked = ferrule::ferroschema::check_peer_identity(identity, std::nullopt);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->account_key, std::string(alice_->account_key().begin(), alice_->account_key().end()));
}

TEST_F(PeerAnswersTest, OneTimePreKeysAreHandedOutOnceAndCanBeWithheld) {
  const auto fetch = key_fetch({alice_->device(3)->jid()});
  const auto first = through_codec(pre_key_answer(fetch, directory_));
  const auto second = through_codec(pre_key_answer(fetch, directory_));
  EXPECT_NE(child(child(child(&first, "list"), "user"), "key"), nullptr);
  EXPECT_EQ(child(child(child(&second, "list"), "user"), "key"), nullptr);
  EXPECT_NE(child(child(child(&second, "list"), "user"), "skey"), nullptr);

  const auto bob = &directory_.add(PeerAccount::create(keys_, 15550002222, {.devices = {0}}));
  directory_.set_hand_out_one_time_pre_keys(false);
  const auto withheld = through_codec(pre_key_answer(key_fetch({bob->device(0)->jid()}), directory_));
  EXPECT_EQ(child(child(child(&withheld, "list"), "user"), "key"), nullptr);
  EXPECT_EQ(bob->device(0)->one_time_pre_keys_left(), 8u);
}

TEST_F(PeerAnswersTest, UnknownDevicesAreRefusedOneByOne) {
  const auto answer = through_codec(
      pre_key_answer(key_fetch({user_jid("15550001111", 9), user_jid("15557777777"), alice_->device(0)->jid()}),
                     directory_));
  const auto users = all(child(&answer, "list"), "user");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(attr_of(*child(users[0], "error"), "code"), "404");
  EXPECT_EQ(attr_of(*child(users[1], "error"), "code"), "404");
  EXPECT_EQ(child(users[2], "error"), nullptr);
  EXPECT_NE(child(users[2], "skey"), nullptr);
}

}  // namespace
}  // namespace testkit::localservice
