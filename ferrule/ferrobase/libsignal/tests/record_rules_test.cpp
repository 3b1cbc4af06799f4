// The session record's archive and reservation rules: what a load keeps,
// how archived states are held, and where the sending reservation applies
// (and where a record that disables it must be left alone).
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"
#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"
#include "ferrule/ferroschema/proto/signal_session.pb.h"

namespace ferrule::ferrobase::libsignal::testing {
namespace {

using state::OwnerId;

PublicKey32 key(std::uint8_t v) {
  PublicKey32 k{};
  k.fill(v);
  return k;
}

core::Key32 secret(std::uint8_t v) {
  core::Key32 k;
  k.bytes.fill(v);
  return k;
}

/// A state whose alice base key is `tag` repeated and whose sending chain
/// is at `index`.
SessionState tagged_state(std::uint8_t tag, std::uint32_t index = 0) {
  auto s = SessionState::create(3, key(1), key(2), secret(3), key(tag));
  ChainKey chain;
  chain.key = secret(4);
  chain.index = index;
  s.set_sender_chain(key(5), secret(6), chain);
  return s;
}

Bytes serialized_key(std::uint8_t tag) {
  Bytes b(33, tag);
  b[0] = 5;
  return b;
}

/// A stored record written field by field: a current state and the given
/// archived entries, newest first.
Bytes stored_with_archive(const std::vector<Bytes>& archived) {
  Bytes out;
  const Bytes current = tagged_state(200).to_bytes();
  out.push_back(0x0A);
  protocol::detail::put_varint(out, current.size());
  out.insert(out.end(), current.begin(), current.end());
  for (const auto& a : archived) {
    out.push_back(0x12);
    protocol::detail::put_varint(out, a.size());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

TEST(RecordLoadTest, KeepsTheFortyNewestOfFortyFiveArchivedStates) {
  std::vector<Bytes> archived;
  for (std::uint8_t i = 0; i < 45; ++i) archived.push_back(tagged_state(static_cast<std::uint8_t>(10 + i)).to_bytes());
  const auto record = SessionRecord::from_stored(stored_with_archive(archived), std::nullopt);
  ASSERT_TRUE(record.has_value()) << record.error().message();
  ASSERT_EQ(record->archived_count(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(record->archived()[i], archived[i]) << i;
  const auto again = SessionRecord::from_stored(record->to_stored(std::nullopt), std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->archived_count(), 40u);
}

TEST(RecordLoadTest, ArchivedStatesAreHeldAsTheirExactStoredBytes) {
  // An unknown field inside an archived state survives a load and a store,
  // because the state is not decoded on the way.
  Bytes with_unknown = tagged_state(9).to_bytes();
  with_unknown.insert(with_unknown.end(), {0xF8, 0x07, 0x2A});  // field 127, varint 42
  const Bytes stored = stored_with_archive({with_unknown});
  const auto record = SessionRecord::from_stored(stored, std::nullopt);
  ASSERT_TRUE(record.has_value()) << record.error().message();
  ASSERT_EQ(record->archived_count(), 1u);
  EXPECT_EQ(record->archived()[0], with_unknown);
  EXPECT_EQ(record->to_stored(std::nullopt), stored);
}

/// A corrupt archived state is found when the record loads, not when a
/// message later reaches it.
TEST(RecordLoadTest, CorruptArchivedStatesAreRefusedAtLoad) {
  const Bytes good = tagged_state(9).to_bytes();
  // A sending chain whose chain key holds its index (a varint field) as bytes.
  Bytes nested_wrong_wire = good;
  nested_wrong_wire.insert(nested_wrong_wire.end(), {0x32, 0x05, 0x1A, 0x03, 0x0A, 0x01, 0x07});
  const struct {
    const char* name;
    Bytes entry;
  } cases[] = {
      {"truncated", Bytes(good.begin(), good.end() - 3)},
      {"length beyond the end", Bytes{0x22, 0x40, 0x01}},
      {"field 0", Bytes{0x00, 0x01}},
      {"wire type 7", Bytes{0x0F}},
      {"root key as a varint", Bytes{0x20, 0x01}},
      {"nested wrong wire type", nested_wrong_wire},
  };
  for (const auto& c : cases) {
    auto r = SessionRecord::from_stored(stored_with_archive({good, c.entry}), std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), "invalid session: failed to decode archived session protobuf") << c.name;
  }
  // Entries past the fortieth are dropped unread.
  std::vector<Bytes> forty_one(40, good);
  forty_one.push_back(Bytes{0x0F});
  EXPECT_TRUE(SessionRecord::from_stored(stored_with_archive(forty_one), std::nullopt).has_value());
}

TEST(RecordLoadTest, PreKeyMatchReadsVersionAndBaseKeyFromTheStoredBytes) {
  auto no_version = tagged_state(30).structure();
  no_version.clear_session_version();
  const std::string v2 = no_version.SerializeAsString();
  auto record = SessionRecord::from_stored(
      stored_with_archive({tagged_state(31).to_bytes(), Bytes(v2.begin(), v2.end()), tagged_state(32).to_bytes()}),
      std::nullopt).value();
  EXPECT_EQ(record.find_archived_state(3, serialized_key(32)).value(), std::optional<std::size_t>(2));
  EXPECT_EQ(record.find_archived_state(2, serialized_key(30)).value(), std::optional<std::size_t>(1));
  EXPECT_EQ(record.find_archived_state(3, serialized_key(30)).value(), std::nullopt);
  EXPECT_FALSE(record.promote_matching_state(3, serialized_key(99)).value());
  EXPECT_EQ(record.archived_count(), 3u);
  EXPECT_TRUE(record.promote_matching_state(2, serialized_key(30)).value());
  EXPECT_EQ(record.current()->alice_base_key(), serialized_key(30));
  EXPECT_EQ(record.archived_count(), 3u);  // the old current state went to the front
  EXPECT_EQ(record.find_archived_state(3, serialized_key(200)).value(), std::optional<std::size_t>(0));
}

TEST(RecordReservationTest, PromotedArchivedStateMovesUpToTheReservation) {
  SessionRecord record;
  record.install_new_state(tagged_state(40, 3));
  record.install_new_state(tagged_state(41, 0));
  record.reserved_index = 100;
  auto taken = record.take_archived_state(0);
  ASSERT_TRUE(taken.has_value());
  record.promote_archived_state(std::move(*taken));
  EXPECT_EQ(record.current()->alice_base_key(), serialized_key(40));
  EXPECT_EQ(record.current()->sender_chain_key().value().index, 100u);
  EXPECT_EQ(record.reserved_index, 100u);
  ASSERT_EQ(record.archived_count(), 1u);
}

TEST(RecordReservationTest, NewStateArchivesTheOldOneMovedUpToTheReservation) {
  SessionRecord record;
  record.install_new_state(tagged_state(42, 3));
  record.reserved_index = 50;
  record.install_new_state(tagged_state(43, 0));
  EXPECT_EQ(record.reserved_index, 0u);
  EXPECT_EQ(record.current()->sender_chain_key().value().index, 0u);
  auto archived = record.take_archived_state(0);
  ASSERT_TRUE(archived.has_value());
  EXPECT_EQ(archived->sender_chain_key().value().index, 50u);
}

/// A record that disables the reservation keeps its reserved index as it
/// is on every path that would apply, raise, lower, clear or store it.
TEST(RecordReservationTest, DisabledReservationIsNeverApplied) {
  const struct {
    const char* name;
    std::function<void(SessionRecord&)> change;
    std::function<void(const SessionRecord&)> check;
  } cases[] = {
      {"install a new state",
       [](SessionRecord& r) { r.install_new_state(tagged_state(61, 0)); },
       [](const SessionRecord& r) {
         auto copy = r;
         auto old = copy.take_archived_state(0);
         ASSERT_TRUE(old.has_value());
         EXPECT_EQ(old->sender_chain_key().value().index, 3u);
       }},
      {"promote an archived state",
       [](SessionRecord& r) {
         r.install_new_state(tagged_state(62, 0));
         auto taken = r.take_archived_state(0);
         ASSERT_TRUE(taken.has_value());
         r.promote_archived_state(std::move(*taken));
       },
       [](const SessionRecord& r) { EXPECT_EQ(r.current()->sender_chain_key().value().index, 3u); }},
      {"store", [](SessionRecord&) {},
       [](const SessionRecord& r) {
         SessionRecord enabled = r;
         enabled.reservation_disabled = false;
         EXPECT_LT(r.to_stored(OwnerId{1}).size(), enabled.to_stored(OwnerId{1}).size());
         EXPECT_EQ(SessionRecord::from_stored(r.to_stored(OwnerId{1}), OwnerId{1})->reserved_index, 0u);
       }},
  };
  for (const auto& c : cases) {
    SessionRecord record;
    record.install_new_state(tagged_state(60, 3));
    record.reservation_disabled = true;
    record.reserved_index = 500;
    c.change(record);
    EXPECT_EQ(record.reserved_index, 500u) << c.name;
    c.check(record);
  }
}

/// The engine's paths on a record whose reservation is disabled: encryption
/// does not raise it, and a decryption with a ratchet step does not lower
/// it. The same steps with the reservation in force do both.
TEST(RecordReservationTest, DisabledReservationThroughEncryptAndDecrypt) {
  Device alice{"alice@lid", 71};
  Device bob{"bob@lid", 72};
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  ASSERT_TRUE(bob.decrypt_from(alice, to_wire(alice.encrypt_to(bob, "a").value()).bytes, true).has_value());
  const auto& last = alice.sessions.last_put_back;
  auto given = [&](bool disabled, std::uint32_t reserved) {
    alice.sessions.on_checkout = [disabled, reserved](SessionRecord& r) {
      r.reservation_disabled = disabled;
      r.reserved_index = reserved;
    };
  };

  given(/*disabled=*/true, 0);
  ASSERT_TRUE(alice.encrypt_to(bob, "not raised").has_value());
  EXPECT_EQ(last->reserved_index, 0u);
  EXPECT_FALSE(last->reservation_changed);
  given(/*disabled=*/true, 500);
  // Bob answers on a new ratchet key: Alice's commit takes a ratchet step.
  ASSERT_TRUE(alice.decrypt_from(bob, to_wire(bob.encrypt_to(alice, "b").value()).bytes, false).has_value());
  EXPECT_EQ(last->reserved_index, 500u);

  given(/*disabled=*/false, 0);
  const Wire raised = to_wire(alice.encrypt_to(bob, "raised").value());
  EXPECT_EQ(last->reserved_index, 64u);  // the new chain's first counter, 0, plus 64
  EXPECT_TRUE(last->reservation_changed);
  ASSERT_TRUE(bob.decrypt_from(alice, raised.bytes, false).has_value());
  given(/*disabled=*/false, 500);
  ASSERT_TRUE(alice.decrypt_from(bob, to_wire(bob.encrypt_to(alice, "d").value()).bytes, false).has_value());
  EXPECT_EQ(last->reserved_index, 64u);
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing
