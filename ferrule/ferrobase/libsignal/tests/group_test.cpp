// Sender keys: several senders in one group, the key step's limits, and the
// record's stored form with its reservation.
#include <gtest/gtest.h>

#include <map>

#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

using core::SignalErrorKind;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Member {
  SenderKeyRecord own;
  std::map<std::string, SenderKeyRecord> received;
};

TEST(GroupTest, SeveralSendersOutOfOrderAndReplays) {
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{5});
  std::map<std::string, Member> group{{"a", {}}, {"b", {}}, {"c", {}}};
  for (auto& [name, m] : group) {
    ASSERT_TRUE(create_sending_state(m.own, rng).has_value());
    const auto skdm = m.own.distribution_message().value();
    const auto parsed = SenderKeyDistributionMessage::from_bytes(skdm.serialized()).value();
    for (auto& [other, o] : group)
      if (other != name) {
        ASSERT_TRUE(process_distribution(o.received[name], parsed).has_value());
      }
  }
  std::vector<std::tuple<std::string, Bytes, std::string>> sent;
  for (int i = 0; i < 6; ++i)
    for (auto& [name, m] : group) {
      const std::string body = name + std::to_string(i);
      auto msg = group_encrypt(m.own, text(body), rng);
      ASSERT_TRUE(msg.has_value());
      sent.emplace_back(name, Bytes(msg->serialized().begin(), msg->serialized().end()), body);
    }
  std::reverse(sent.begin(), sent.end());
  for (const auto& [sender, bytes, body] : sent)
    for (auto& [name, m] : group) {
      if (name == sender) continue;
      auto plain = group_decrypt(m.received[sender], bytes);
      ASSERT_TRUE(plain.has_value()) << plain.error().message();
      EXPECT_EQ(std::string(plain->begin(), plain->end()), body);
    }
  const auto& [sender, bytes, body] = sent.front();
  auto& receiver = group.at(sender == "a" ? "b" : "a").received[sender];
  const Bytes before = receiver.to_stored(std::nullopt);
  auto replay = group_decrypt(receiver, bytes);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), SignalErrorKind::DuplicatedMessage);
  EXPECT_EQ(receiver.to_stored(std::nullopt), before);
  Bytes forged = bytes;
  forged[forged.size() - 10] ^= 1;
  EXPECT_EQ(group_decrypt(receiver, forged).error().message(), "invalid signature detected");
  // The sender's reservation moved ahead of what it used.
  EXPECT_EQ(group.at("a").own.reserved_iteration, 64u);
  EXPECT_TRUE(group.at("a").own.reservation_changed);
}

SenderKeyState state_at(std::uint32_t iteration) {
  std::array<std::uint8_t, 32> chain{};
  return SenderKeyState::create(1, iteration, chain, PublicKey32{}, std::nullopt).value();
}

TEST(GroupKeyStepTest, LimitsAndSkippedKeys) {
  auto s = state_at(5);
  EXPECT_EQ(decrypt_group_message(s, 5)->iteration, 5u);
  EXPECT_EQ(s.chain_key->iteration, 6u);
  EXPECT_TRUE(s.message_keys().empty());
  auto s2 = state_at(5);
  ASSERT_TRUE(decrypt_group_message(s2, 8).has_value());
  EXPECT_EQ(s2.message_keys().size(), 3u);
  EXPECT_EQ(s2.chain_key->iteration, 9u);
  EXPECT_TRUE(decrypt_group_message(s2, 6).has_value());
  EXPECT_EQ(decrypt_group_message(s2, 6).error().message(), "message with old counter 9 / 6");
  auto s3 = state_at(5);
  EXPECT_TRUE(decrypt_group_message(s3, 2005).has_value());
  auto s4 = state_at(5);
  EXPECT_EQ(decrypt_group_message(s4, 2006).error().message(),
            "invalid SenderKey message: message from too far into the future");
  EXPECT_EQ(s4.chain_key->iteration, 5u);
  SenderKeyState empty;
  EXPECT_EQ(decrypt_group_message(empty, 0).error().kind(), SignalErrorKind::InvalidSenderKeySession);
}

TEST(GroupKeyStepTest, TrimKeepsNewest2000) {
  auto s = state_at(0);
  ASSERT_TRUE(decrypt_group_message(s, 2000).has_value());  // 2000 skipped
  ASSERT_TRUE(decrypt_group_message(s, 2050).has_value());  // 49 more: no cut yet
  EXPECT_EQ(s.message_keys().size(), 2049u);
  ASSERT_TRUE(decrypt_group_message(s, 2054).has_value());  // three appends; the second finds 2050: cut
  EXPECT_EQ(s.message_keys().size(), 2001u);
  EXPECT_EQ(decrypt_group_message(s, 0).error().kind(), SignalErrorKind::DuplicatedMessage);
  EXPECT_TRUE(decrypt_group_message(s, 2049).has_value());
}

TEST(SenderKeyRecordTest, AddStateRules) {
  SenderKeyRecord r;
  std::array<std::uint8_t, 32> chain{};
  PublicKey32 k1{};
  k1.fill(1);
  PublicKey32 k2{};
  k2.fill(2);
  for (std::uint32_t id = 1; id <= 6; ++id) ASSERT_TRUE(r.add_state(3, id, 0, chain, k1, std::nullopt).has_value());
  EXPECT_EQ(r.states.size(), 5u);
  EXPECT_EQ(r.states.front().chain_id(), 6u);
  ASSERT_TRUE(r.add_state(3, 4, 99, chain, k1, std::nullopt).has_value());
  EXPECT_EQ(r.states.front().chain_id(), 4u);
  EXPECT_EQ(r.states.front().chain_key->iteration, 0u);  // reused unchanged
  ASSERT_TRUE(r.add_state(3, 4, 7, chain, k2, std::nullopt).has_value());
  EXPECT_EQ(r.states.front().chain_key->iteration, 7u);
  EXPECT_EQ(r.states.size(), 5u);
  EXPECT_EQ(r.add_state(3, 9, 0, Bytes(31), k1, std::nullopt).error().message(), "protobuf encoding was invalid");
}

TEST(SenderKeyRecordTest, FastForwardOnLoad) {
  SenderKeyRecord r;
  std::array<std::uint8_t, 32> chain{};
  ASSERT_TRUE(r.add_state(3, 1, 100, chain, PublicKey32{}, std::nullopt).has_value());
  r.reserved_iteration = 150;
  const OwnerId owner{4};
  const auto bytes = r.to_stored(owner);
  auto foreign = fast_forward_sender_chain(bytes, std::nullopt).value();
  EXPECT_EQ(foreign.first.states.front().chain_key->iteration, 150u);
  EXPECT_EQ(foreign.second, 150u);
  Key32 expected = r.states.front().chain_key->key;
  for (int i = 0; i < 50; ++i) expected = next_chain_key(expected);
  EXPECT_EQ(foreign.first.states.front().chain_key->key, expected);
  auto own = fast_forward_sender_chain(bytes, owner).value();
  EXPECT_EQ(own.first.states.front().chain_key->iteration, 100u);
  EXPECT_EQ(own.second, 150u);
  r.reserved_iteration = 2101;
  EXPECT_EQ(fast_forward_sender_chain(r.to_stored(std::nullopt), std::nullopt).error().message(),
            "invalid state for call to fast_forward_sender_chain to succeed: reserved sender-key iteration "
            "implausibly far ahead");
  r.reserved_iteration = 2100;
  EXPECT_TRUE(fast_forward_sender_chain(r.to_stored(std::nullopt), std::nullopt).has_value());
}

TEST(SenderKeyRecordTest, DistributionNeedsAFrontChainKey) {
  SenderKeyRecord r;
  EXPECT_EQ(r.distribution_message().error().kind(), SignalErrorKind::InvalidSenderKeySession);
  SenderKeyState no_chain;
  no_chain.id = 3;
  r.states.push_back(no_chain);
  EXPECT_EQ(r.distribution_message().error().kind(), SignalErrorKind::InvalidSenderKeySession);
}

TEST(SenderKeyNameTest, SplitsAtTheInsertedSeparator) {
  const store::SenderKeyName name("group:with:colons", "sender");
  EXPECT_EQ(name.group_id(), "group:with:colons");
  EXPECT_EQ(name.sender(), "sender");
  EXPECT_EQ(name.text(), "group:with:colons:sender");
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::protocol
