// Peer accounts against the project's own engine and schema: a second
// engine instance plays the client and must read what the peers write,
// and the reverse; the account's signatures verify with its key.
#include "testkit/localservice/peer_account.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "testkit/localservice/peer_messages.h"

namespace testkit::localservice {
namespace {

namespace curve = ferrule::ferrobase::libsignal::crypto;

ByteView view_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string text_in(const std::expected<Bytes, PeerError>& padded) {
  if (!padded) return "<" + padded.error().message() + ">";
  const auto read = read_plaintext(*padded);
  if (!read) return "<" + read.error().message() + ">";
  return read->text.value_or("<no text>");
}

class PeerAccountTest : public ::testing::Test {
 protected:
  const KeySource keys_ = KeySource::from_seed("peer-account-test");
  std::unique_ptr<PeerAccount> alice_ = PeerAccount::create(keys_, 15550001111, {.devices = {0, 2, 5}});
  /// The client under test, played by a second engine instance.
  std::unique_ptr<PeerAccount> client_ =
      PeerAccount::create(KeySource::from_seed("the-client"), 15551230001, {.devices = {3}});
  PeerDevice& client_device_ = *client_->device(3);
};

TEST_F(PeerAccountTest, DevicesHaveTheirNumbersKeyIndexesAndDistinctKeys) {
  ASSERT_EQ(alice_->devices().size(), 3u);
  EXPECT_EQ(alice_->device(0)->jid().to_string(), "15550001111@u.zaravuzu.net");
  EXPECT_EQ(alice_->device(2)->jid().to_string(), "15550001111:2@u.zaravuzu.net");
  EXPECT_EQ(alice_->device(0)->key_index(), std::nullopt);
  EXPECT_EQ(alice_->device(2)->key_index(), 1u);
  EXPECT_EQ(alice_->device(5)->key_index(), 2u);
  // The primary's identity is the account key; companions have their own.
  EXPECT_EQ(alice_->device(0)->identity_key(), alice_->account_key());
  EXPECT_NE(alice_->device(2)->identity_key(), alice_->account_key());
  EXPECT_NE(alice_->device(2)->identity_key(), alice_->device(5)->identity_key());
  EXPECT_TRUE(alice_->device(0)->signed_identity().empty());
  // The same seed gives the same account.
  const auto again = PeerAccount::create(keys_, 15550001111, {.devices = {0, 2, 5}});
  EXPECT_EQ(again->account_key(), alice_->account_key());
  EXPECT_EQ(again->device(2)->registration_id(), alice_->device(2)->registration_id());
}

TEST_F(PeerAccountTest, ConversationBothWaysThroughTwoEngines) {
  auto& peer = *alice_->device(2);
  ASSERT_TRUE(peer.start_session(client_device_.jid(), client_device_.take_bundle(true)));
  // Table of turns: who writes, and the kind the engine must choose.
  struct Turn {
    bool from_peer;
    std::string text;
    std::string kind;
  };
  const std::vector<Turn> turns = {
      {true, "hello", "pkmsg"},  {true, "still there?", "pkmsg"}, {false, "yes", "msg"},
      {true, "good", "msg"},     {false, "bye", "msg"},
  };
  for (const auto& turn : turns) {
    auto& writer = turn.from_peer ? peer : client_device_;
    auto& reader = turn.from_peer ? client_device_ : peer;
    const auto ciphertext = writer.encrypt_for(reader.jid(), padded_text_message(turn.text));
    ASSERT_TRUE(ciphertext) << ciphertext.error().message();
    EXPECT_EQ(ciphertext->type, turn.kind) << turn.text;
    EXPECT_EQ(text_in(reader.decrypt_from(writer.jid(), ciphertext->type, ciphertext->bytes)), turn.text);
  }
}

TEST_F(PeerAccountTest, BundlesComeWithOneTimePreKeysUntilTheyRunOutAndBothKindsWork) {
  const auto bob = PeerAccount::create(keys_, 15550002222, {.devices = {0}, .one_time_pre_keys = 1});
  auto& device = *bob->device(0);
  const auto first = device.take_bundle(true);
  const auto second = device.take_bundle(true);
  EXPECT_EQ(first.pre_key_id, 1u);
  EXPECT_EQ(second.pre_key_id, std::nullopt);
  EXPECT_EQ(device.one_time_pre_keys_left(), 0u);
  EXPECT_EQ(first.signed_pre_key_id, kPeerSignedPreKeyId);
  // Each bundle starts a session the device reads from.
  std::uint64_t number = 15551239990;
  for (const auto* bundle : {&first, &second}) {
    // A writer of its own per bundle: one address keeps one identity.
    auto client = PeerAccount::create(KeySource::random(), ++number, {.devices = {1}});
    auto& writer = *client->device(1);
    ASSERT_TRUE(writer.start_session(device.jid(), *bundle));
    const auto ciphertext = writer.encrypt_for(device.jid(), padded_text_message("hi"));
    ASSERT_TRUE(ciphertext);
    EXPECT_EQ(text_in(device.decrypt_from(writer.jid(), ciphertext->type, ciphertext->bytes)), "hi");
  }
}

TEST_F(PeerAccountTest, TamperedOrMisdirectedCiphertextIsRefused) {
  auto& peer = *alice_->device(0);
  ASSERT_TRUE(client_device_.start_session(peer.jid(), peer.take_bundle(true)));
  auto ciphertext = client_device_.encrypt_for(peer.jid(), padded_text_message("hi"));
  ASSERT_TRUE(ciphertext);
  auto tampered = ciphertext->bytes;
  // A byte of the sender's base key: the keys agreed no longer match.
  tampered[20] ^= 0x40;
  EXPECT_FALSE(peer.decrypt_from(client_device_.jid(), "pkmsg", tampered));
  // Another device of the account holds no session and none of its keys.
  EXPECT_FALSE(alice_->device(2)->decrypt_from(client_device_.jid(), "pkmsg", ciphertext->bytes));
  EXPECT_FALSE(peer.decrypt_from(client_device_.jid(), "skmsg", ciphertext->bytes));
  // The untouched message still reads.
  EXPECT_EQ(text_in(peer.decrypt_from(client_device_.jid(), "pkmsg", ciphertext->bytes)), "hi");
}

TEST_F(PeerAccountTest, KeyIndexListVerifiesWithTheAccountKeyOnly) {
  const auto content = verify_key_index_list(alice_->signed_key_index_list(), alice_->account_key());
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(content->valid_indexes, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(content->current_index, 2u);
  EXPECT_EQ(content->timestamp, static_cast<std::uint64_t>(alice_->key_index_ts()));
  EXPECT_FALSE(verify_key_index_list(alice_->signed_key_index_list(), client_->account_key()));
  auto tampered = alice_->signed_key_index_list();
  tampered[4] ^= 0x01;
  EXPECT_FALSE(verify_key_index_list(tampered, alice_->account_key()));
}

TEST_F(PeerAccountTest, CompanionIdentityPassesTheProjectsCheckAndBothSignaturesVerify) {
  const auto& device = *alice_->device(5);
  const auto checked = ferrule::ferroschema::check_peer_identity(device.signed_identity(), std::nullopt);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->key_index, 2u);
  EXPECT_EQ(checked->account_key, std::string(alice_->account_key().begin(), alice_->account_key().end()));
  const auto account_message =
      ferrule::ferroschema::account_signature_message(view_of(checked->details), device.identity_key(), false);
  const auto device_message = ferrule::ferroschema::device_signature_message(
      view_of(checked->details), device.identity_key(), alice_->account_key(), false);
  curve::Signature account_signature{};
  curve::Signature device_signature{};
  std::copy_n(checked->account_signature.begin(), 64, account_signature.begin());
  std::copy_n(checked->device_signature.begin(), 64, device_signature.begin());
  EXPECT_TRUE(curve::verify_signature(curve::CurvePublicKey(alice_->account_key()), view_of(account_message),
                                      account_signature));
  EXPECT_TRUE(curve::verify_signature(curve::CurvePublicKey(device.identity_key()), view_of(device_message),
                                      device_signature));
  // Signed for this device only.
  EXPECT_FALSE(curve::verify_signature(curve::CurvePublicKey(alice_->device(2)->identity_key()),
                                       view_of(device_message), device_signature));
}

TEST_F(PeerAccountTest, SenderKeysCarryGroupTextsBetweenEngines) {
  Jid group;
  group.user = ferrule::ferrobase::binary::CompactText("120363000000000001");
  group.server = ferrule::ferrobase::binary::JidServer::Group;
  auto& peer = *alice_->device(2);
  const auto distribution = peer.sender_key_distribution(group);
  ASSERT_TRUE(distribution);
  ASSERT_TRUE(client_device_.process_distribution(group, peer.jid(), *distribution));
  for (const std::string text : {"one", "two"}) {
    const auto ciphertext = peer.group_encrypt(group, padded_text_message(text));
    ASSERT_TRUE(ciphertext);
    EXPECT_EQ(text_in(client_device_.group_decrypt(group, peer.jid(), *ciphertext)), text);
  }
  // A sender whose key was never distributed cannot be read.
  const auto other = alice_->device(5)->sender_key_distribution(group);
  ASSERT_TRUE(other);
  const auto unknown = alice_->device(5)->group_encrypt(group, padded_text_message("x"));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(client_device_.group_decrypt(group, alice_->device(5)->jid(), *unknown));
}

TEST(PeerPaddingTest, UnpaddingFollowsTheCountInTheLastByte) {
  struct Case {
    Bytes padded;
    std::optional<Bytes> plain;
  };
  const std::vector<Case> cases = {
      {{0x0A, 0x03, 0x03, 0x03}, Bytes{0x0A}},
      {{0x02, 0x02}, Bytes{}},
      {{0x0A, 0x00}, std::nullopt},
      {{0x0A, 0x05}, std::nullopt},
      {{0x02, 0x01, 0x02}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto plain = unpad_plaintext(c.padded);
    EXPECT_EQ(plain.has_value(), c.plain.has_value());
    if (plain && c.plain) {
      EXPECT_EQ(*plain, *c.plain);
    }
  }
  for (int round = 0; round < 50; ++round) {
    const auto padded = pad_plaintext(Bytes{1, 2, 3});
    ASSERT_GE(padded.size(), 4u);
    ASSERT_LE(padded.size(), 19u);
    EXPECT_EQ(unpad_plaintext(padded), (Bytes{1, 2, 3}));
  }
}

}  // namespace
}  // namespace testkit::localservice
