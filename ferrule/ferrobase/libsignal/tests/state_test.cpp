// Session state accessors, chains, skipped keys and the record's stored form.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"
#include "ferrule/ferroschema/proto/signal_session.pb.h"

namespace ferrule::ferrobase::libsignal::protocol::state {
namespace {

PublicKey32 key(std::uint8_t v) {
  PublicKey32 k{};
  k.fill(v);
  return k;
}
Key32 secret(std::uint8_t v) {
  Key32 k;
  k.bytes.fill(v);
  return k;
}
ChainKey chain(std::uint8_t v, std::uint32_t index) {
  ChainKey c;
  c.key = secret(v);
  c.index = index;
  return c;
}

SessionState base_state() {
  auto s = SessionState::create(3, key(1), key(2), secret(3), key(4));
  s.set_sender_chain(key(5), secret(6), chain(7, 0));
  return s;
}

TEST(SessionStateTest, AccessorTexts) {
  ferrule::ferroschema::SessionStructure st;
  st.set_local_identity_key("");
  st.set_remote_identity_key("");
  auto s = SessionState::from_structure(std::move(st));
  EXPECT_EQ(s.session_version(), 2u);
  EXPECT_EQ(s.local_identity_key().error().message(), "invalid session: invalid local identity key");
  EXPECT_FALSE(s.remote_identity_key().value().has_value());
  EXPECT_FALSE(s.session_with_self().value());
  EXPECT_EQ(s.root_key().error().text(), "invalid root key");
  EXPECT_EQ(s.sender_chain_key().error().text(), "missing sender chain");

  ferrule::ferroschema::SessionStructure st2;
  st2.set_session_version(0);
  std::string long_key(34, 0x11);
  long_key[0] = 5;
  st2.set_local_identity_key(long_key);
  long_key[33] = 0x22;
  st2.set_remote_identity_key(long_key);
  st2.mutable_sender_chain()->mutable_chain_key()->set_key(std::string(31, 'k'));
  auto s2 = SessionState::from_structure(std::move(st2));
  EXPECT_EQ(s2.session_version(), 2u);
  EXPECT_TRUE(s2.session_with_self().value());  // the 34th byte is ignored
  EXPECT_EQ(s2.sender_chain_key().error().text(), "invalid sender chain key");
}

TEST(SessionStateTest, SixthReceiverChainDropsTheOldest) {
  auto s = base_state();
  for (std::uint8_t i = 10; i < 16; ++i) s.add_receiver_chain(key(i), chain(i, 0));
  EXPECT_EQ(s.receiver_chain_count(), 5u);
  EXPECT_FALSE(s.get_receiver_chain_key(key(10)).value().has_value());
  EXPECT_TRUE(s.get_receiver_chain_key(key(15)).value().has_value());
}

TEST(SessionStateTest, SkippedKeyTrimming) {
  auto s = base_state();
  s.add_receiver_chain(key(9), chain(9, 0));
  auto add = [&](std::uint32_t counter) {
    SeedKey k;
    k.counter = counter;
    ASSERT_TRUE(s.set_message_keys(key(9), k).has_value());
  };
  for (std::uint32_t i = 0; i < 2050; ++i) add(i);
  add(5000);
  EXPECT_EQ(s.skipped_key_count(key(9)), 2051u);
  add(5001);  // cut to the 2000 highest, then append
  EXPECT_EQ(s.skipped_key_count(key(9)), 2001u);
  EXPECT_FALSE(s.take_message_keys(key(9), 50).value().has_value());
  EXPECT_TRUE(s.take_message_keys(key(9), 2049).value().has_value());
  EXPECT_TRUE(s.take_message_keys(key(9), 5001).value().has_value());
  EXPECT_FALSE(s.take_message_keys(key(9), 5001).value().has_value());
}

TEST(SessionStateTest, StoredKeysTakeRules) {
  ferrule::ferroschema::SessionStructure st = base_state().structure();
  auto* c = st.add_receiver_chains();
  std::string rk(33, 9);
  rk[0] = 5;
  c->set_ratchet_key(rk);
  c->mutable_chain_key()->set_index(10);
  c->mutable_chain_key()->set_key(std::string(32, 1));
  auto* seed_only = c->add_message_keys();
  seed_only->set_index(3);
  seed_only->set_seed(std::string(32, 2));
  auto* short_cipher = c->add_message_keys();
  short_cipher->set_index(4);
  short_cipher->set_cipher_key(std::string(31, 1));
  short_cipher->set_seed(std::string(32, 3));
  auto* no_index = c->add_message_keys();
  no_index->set_seed(std::string(32, 4));
  auto s = SessionState::from_structure(std::move(st));
  auto k4 = s.take_message_keys(key(9), 4).value();
  ASSERT_TRUE(k4.has_value());
  EXPECT_TRUE(std::holds_alternative<SeedKey>(*k4));  // short cipher key: the seed serves
  auto k3 = s.take_message_keys(key(9), 3).value();
  ASSERT_TRUE(k3.has_value());
  EXPECT_TRUE(std::holds_alternative<SeedKey>(*k3));
  EXPECT_EQ(s.take_message_keys(key(9), 7).error().text(), "missing message key index");
}

TEST(SessionStateTest, LookupStopsAtAMalformedChain) {
  ferrule::ferroschema::SessionStructure st = base_state().structure();
  std::string bad(34, 8);
  bad[0] = 5;
  st.add_receiver_chains()->set_ratchet_key(bad);
  std::string good(33, 9);
  good[0] = 5;
  st.add_receiver_chains()->set_ratchet_key(good);
  auto s = SessionState::from_structure(std::move(st));
  EXPECT_EQ(s.get_receiver_chain_key(key(9)).error().text(), "invalid receiver chain ratchet key");
}

TEST(SessionStateTest, ReservedIndexAdvance) {
  auto s = base_state();
  ASSERT_TRUE(s.set_sender_chain_key(chain(7, 5)).has_value());
  auto far = s;
  EXPECT_TRUE(s.advance_to_reserved_index(2005).has_value());
  EXPECT_EQ(s.sender_chain_key()->index, 2005u);
  EXPECT_EQ(far.advance_to_reserved_index(2006).error().text(), "reserved sender chain index implausibly far ahead");
  far.honour_reserved_index(2006);
  EXPECT_FALSE(far.has_sender_chain());
}

TEST(SessionRecordTest, StoredFormAndArchiveLimit) {
  SessionRecord r;
  for (int i = 0; i < 45; ++i) r.install_new_state(base_state());
  EXPECT_EQ(r.archived_count(), 40u);
  r.reserved_index = 7;
  const auto no_owner = r.to_stored(std::nullopt);
  const OwnerId owner{9};
  const auto with_owner = r.to_stored(owner);
  EXPECT_EQ(with_owner.size(), no_owner.size() + 19);
  const auto back = SessionRecord::from_stored(with_owner, owner).value();
  EXPECT_EQ(back.archived_count(), 40u);
  EXPECT_EQ(back.reserved_index, 7u);
  EXPECT_EQ(back.to_stored(owner), with_owner);
}

TEST(SessionRecordTest, ReservationAppliedForOtherWriters) {
  SessionRecord r;
  r.install_new_state(base_state());
  r.reserved_index = 10;
  const OwnerId mine{1};
  const OwnerId other{2};
  const auto bytes = r.to_stored(mine);
  EXPECT_EQ(SessionRecord::from_stored(bytes, mine)->current()->sender_chain_key()->index, 0u);
  EXPECT_EQ(SessionRecord::from_stored(bytes, other)->current()->sender_chain_key()->index, 10u);
  EXPECT_EQ(SessionRecord::from_stored(bytes, std::nullopt)->current()->sender_chain_key()->index, 10u);
  EXPECT_EQ(SessionRecord::from_stored(r.to_stored(std::nullopt), mine)->current()->sender_chain_key()->index, 10u);
  r.reserved_index = 2001;
  EXPECT_EQ(SessionRecord::from_stored(r.to_stored(std::nullopt), std::nullopt).error().text(),
            "reserved sender chain index implausibly far ahead");
}

TEST(SessionRecordTest, MetadataRules) {
  SessionRecord r;
  r.install_new_state(base_state());
  Bytes base = r.to_stored(std::nullopt);
  auto with = [&](Bytes extra) {
    Bytes b = base;
    b.insert(b.end(), extra.begin(), extra.end());
    return SessionRecord::from_stored(b, std::nullopt);
  };
  EXPECT_EQ(with({0xA0, 0x06, 0x01, 0xA0, 0x06, 0x02}).error().text(), "invalid local session metadata");
  EXPECT_EQ(with({0xA0, 0x06, 0x80, 0x80, 0x80, 0x80, 0x10}).error().text(), "invalid local session metadata");
  EXPECT_EQ(with({0xA2, 0x06, 0x00}).error().text(), "invalid local session metadata");
  Bytes fifteen{0xA0, 0x06, 0x00, 0xAA, 0x06, 0x0F};
  fifteen.insert(fifteen.end(), 15, 1);
  EXPECT_TRUE(with(fifteen).has_value());
  const auto zero = with({0xA0, 0x06, 0x00});
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->to_stored(std::nullopt), base);
  EXPECT_EQ(SessionRecord::from_stored(Bytes{0x0A, 0x05, 0x01}, std::nullopt).error().text(),
            "failed to decode session record protobuf");
  EXPECT_EQ(SessionRecord().alice_base_key().error().message(),
            "invalid state for call to alice_base_key to succeed: No current session");
}

TEST(SessionRecordTest, PromoteMatchingState) {
  SessionRecord r;
  auto first = SessionState::create(3, key(1), key(2), secret(3), key(40));
  r.install_new_state(first);
  r.install_new_state(SessionState::create(3, key(1), key(2), secret(3), key(41)));
  Bytes wanted(33, 40);
  wanted[0] = 5;
  EXPECT_TRUE(r.promote_matching_state(3, wanted).value());
  EXPECT_EQ(r.current()->alice_base_key(), wanted);
  EXPECT_EQ(r.archived_count(), 1u);
  ferrule::ferroschema::SessionStructure no_version = first.structure();
  no_version.clear_session_version();
  SessionRecord r2;
  r2.install_new_state(SessionState::from_structure(std::move(no_version)));
  EXPECT_TRUE(r2.promote_matching_state(2, wanted).value());
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::protocol::state
