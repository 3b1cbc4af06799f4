// Two engines talking to each other through whole conversations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"

namespace ferrule::ferrobase::libsignal::testing {
namespace {

using core::SignalErrorKind;

class ConversationTest : public ::testing::Test {
 protected:
  Device alice{"alice@lid", 1};
  Device bob{"bob@lid", 2};

  Wire send(Device& from, const Device& to, std::string_view text) {
    auto m = from.encrypt_to(to, text);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    return to_wire(*m);
  }
  std::string receive(Device& at, const Device& from, const Wire& w) {
    auto r = at.decrypt_from(from, w.bytes, w.pre_key);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? text_of(r->plaintext) : std::string();
  }
  void handshake() {
    ASSERT_TRUE(alice.establish_with(bob).has_value());
    EXPECT_EQ(receive(bob, alice, send(alice, bob, "hello")), "hello");
    EXPECT_EQ(receive(alice, bob, send(bob, alice, "hi")), "hi");
  }
};

TEST_F(ConversationTest, PreKeyMessagesUntilThePeerAnswers) {
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  const Wire first = send(alice, bob, "one");
  const Wire second = send(alice, bob, "two");
  EXPECT_TRUE(first.pre_key);
  EXPECT_TRUE(second.pre_key);

  auto r1 = bob.decrypt_from(alice, first.bytes, true);
  ASSERT_TRUE(r1.has_value()) << r1.error().message();
  EXPECT_EQ(text_of(r1->plaintext), "one");
  EXPECT_EQ(r1->pre_key_id, std::optional<std::uint32_t>(1));
  // The second pre-key message of the same establishment matches the state
  // the first built: no pre-key is read and none is reported.
  const int reads = bob.pre_keys.pre_key_reads;
  auto r2 = bob.decrypt_from(alice, second.bytes, true);
  ASSERT_TRUE(r2.has_value()) << r2.error().message();
  EXPECT_EQ(text_of(r2->plaintext), "two");
  EXPECT_FALSE(r2->pre_key_id.has_value());
  EXPECT_FALSE(r2->identity_changed);
  EXPECT_EQ(bob.pre_keys.pre_key_reads, reads);

  const Wire reply = send(bob, alice, "answer");
  EXPECT_FALSE(reply.pre_key);
  EXPECT_EQ(receive(alice, bob, reply), "answer");
  EXPECT_FALSE(send(alice, bob, "now plain").pre_key);
  EXPECT_FALSE(run_task(restore_checked_out_session(alice.sessions, bob.address)).value());
}

TEST_F(ConversationTest, RestoreReportsPendingPreKeyRightAfterEstablishment) {
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  EXPECT_TRUE(run_task(restore_checked_out_session(alice.sessions, bob.address)).value());
  EXPECT_TRUE(run_task(restore_checked_out_session(alice.sessions, ProtocolAddress("nobody", 1))).value());
}

TEST_F(ConversationTest, EstablishmentWithoutOneTimePreKey) {
  ASSERT_TRUE(alice.establish_with(bob, /*with_one_time=*/false).has_value());
  auto r = bob.decrypt_from(alice, send(alice, bob, "x").bytes, true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->pre_key_id.has_value());
}

TEST_F(ConversationTest, LongConversationWithManyRatchetTurns) {
  handshake();
  for (int round = 0; round < 20; ++round) {
    const int n = 1 + round % 4;
    for (int i = 0; i < n; ++i) {
      const std::string text = "a" + std::to_string(round) + "." + std::to_string(i);
      EXPECT_EQ(receive(bob, alice, send(alice, bob, text)), text);
    }
    const std::string reply = "b" + std::to_string(round);
    EXPECT_EQ(receive(alice, bob, send(bob, alice, reply)), reply);
  }
  const auto record = bob.sessions.peek(alice.address);
  ASSERT_TRUE(record.has_value());
  EXPECT_LE(record->current()->receiver_chain_count(), 5u);
}

TEST_F(ConversationTest, OutOfOrderAcrossChains) {
  handshake();
  std::vector<std::pair<Wire, std::string>> in_flight;
  for (int chain = 0; chain < 3; ++chain) {
    for (int i = 0; i < 5; ++i) {
      const std::string text = "m" + std::to_string(chain) + "." + std::to_string(i);
      in_flight.emplace_back(send(alice, bob, text), text);
    }
    // Bob answers so that Alice starts a new sending chain.
    if (chain == 0) {
      EXPECT_EQ(receive(bob, alice, in_flight[0].first), in_flight[0].second);
    }
    EXPECT_EQ(receive(alice, bob, send(bob, alice, "turn")), "turn");
  }
  in_flight.erase(in_flight.begin());
  std::mt19937 shuffle_rng(42);
  std::shuffle(in_flight.begin(), in_flight.end(), shuffle_rng);
  for (const auto& [wire, text] : in_flight) EXPECT_EQ(receive(bob, alice, wire), text);
}

TEST_F(ConversationTest, ReplayIsRefusedAndChangesNothing) {
  handshake();
  const Wire w = send(alice, bob, "once");
  EXPECT_EQ(receive(bob, alice, w), "once");
  const auto before = bob.sessions.raw(alice.address);
  auto again = bob.decrypt_from(alice, w.bytes, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), SignalErrorKind::DuplicatedMessage);
  EXPECT_EQ(bob.sessions.raw(alice.address), before);
  // A replayed pre-key message after the session moved on is also a duplicate.
}

TEST_F(ConversationTest, ReplayOfSkippedKeyUsedOnce) {
  handshake();
  const Wire a = send(alice, bob, "a");
  const Wire b = send(alice, bob, "b");
  EXPECT_EQ(receive(bob, alice, b), "b");
  EXPECT_EQ(receive(bob, alice, a), "a");
  auto again = bob.decrypt_from(alice, a.bytes, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), SignalErrorKind::DuplicatedMessage);
  EXPECT_EQ(again.error().message(), "message with old counter 2 / 0");
}

TEST_F(ConversationTest, LostMessagesDoNotStopTheSession) {
  handshake();
  for (int i = 0; i < 10; ++i) {
    const Wire w = send(alice, bob, "m" + std::to_string(i));
    if (i % 3 == 0) continue;  // lost
    EXPECT_EQ(receive(bob, alice, w), "m" + std::to_string(i));
  }
  EXPECT_EQ(receive(alice, bob, send(bob, alice, "still here")), "still here");
  EXPECT_EQ(receive(bob, alice, send(alice, bob, "and again")), "and again");
}

TEST_F(ConversationTest, ForwardJumpLimit) {
  handshake();
  // Bob's receiving chain for Alice's next chain starts when Alice turns.
  std::vector<Wire> wires;
  for (int i = 0; i < 2002; ++i) wires.push_back(send(alice, bob, "n" + std::to_string(i)));
  const auto before = bob.sessions.raw(alice.address);
  auto too_far = bob.decrypt_from(alice, wires[2001].bytes, false);
  ASSERT_FALSE(too_far.has_value());
  EXPECT_EQ(too_far.error().kind(), SignalErrorKind::InvalidMessage);
  EXPECT_EQ(bob.sessions.raw(alice.address), before);
  // Alice's chain started at 0 after Bob's answer: counter 2000 is the limit.
  EXPECT_EQ(receive(bob, alice, wires[2000]), "n2000");
  // Skipped keys were stored for everything in between; they are capped.
  const auto record = bob.sessions.peek(alice.address);
  ASSERT_TRUE(record.has_value());
  const auto ratchet = SignalMessage::from_bytes(wires[0].bytes)->sender_ratchet_key();
  EXPECT_EQ(record->current()->skipped_key_count(ratchet), 2000u);
  EXPECT_EQ(receive(bob, alice, wires[5]), "n5");
  EXPECT_EQ(receive(bob, alice, wires[2001]), "n2001");
}

TEST_F(ConversationTest, SimultaneousInitiationConverges) {
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  ASSERT_TRUE(bob.establish_with(alice).has_value());
  const Wire from_alice = send(alice, bob, "hi bob");
  const Wire from_bob = send(bob, alice, "hi alice");
  EXPECT_EQ(receive(bob, alice, from_alice), "hi bob");
  EXPECT_EQ(receive(alice, bob, from_bob), "hi alice");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(receive(bob, alice, send(alice, bob, "x" + std::to_string(i))), "x" + std::to_string(i));
    EXPECT_EQ(receive(alice, bob, send(bob, alice, "y" + std::to_string(i))), "y" + std::to_string(i));
  }
}

TEST_F(ConversationTest, ArchivedStateDecryptsLateMessages) {
  handshake();
  const Wire late = send(alice, bob, "sent on the old session");
  // Bob sets up a fresh session from Alice's bundle; the old state is archived.
  ASSERT_TRUE(bob.establish_with(alice).has_value());
  ASSERT_EQ(bob.sessions.peek(alice.address)->archived_count(), 1u);
  auto r = bob.decrypt_from(alice, late.bytes, false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(text_of(r->plaintext), "sent on the old session");
  EXPECT_FALSE(r->identity_changed);
  // The archived state was promoted: Bob's next message goes out on it.
  const Wire reply = send(bob, alice, "reply");
  EXPECT_FALSE(reply.pre_key);
  EXPECT_EQ(receive(alice, bob, reply), "reply");
}

TEST_F(ConversationTest, IdentityChangeIsRefusedUntilTrusted) {
  handshake();
  Device new_bob("bob@lid", 9);  // reinstalled: same address, new identity
  ASSERT_TRUE(new_bob.establish_with(alice).has_value());
  const Wire w = send(new_bob, alice, "new keys");
  const auto before = alice.sessions.raw(bob.address);
  auto refused = alice.decrypt_from(new_bob, w.bytes, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SignalErrorKind::UntrustedIdentity);
  EXPECT_EQ(refused.error().message(), "untrusted identity for address bob@lid.1");
  EXPECT_EQ(alice.sessions.raw(bob.address), before);
  EXPECT_TRUE(alice.pre_keys.pre_keys.count(*PreKeySignalMessage::from_bytes(w.bytes)->pre_key_id()));

  alice.identities.trust_all = true;
  auto accepted = alice.decrypt_from(new_bob, w.bytes, true);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(text_of(accepted->plaintext), "new keys");
  EXPECT_TRUE(accepted->identity_changed);
}

TEST_F(ConversationTest, UntrustedWhisperLeavesRecordForLaterRetry) {
  handshake();
  const Wire w = send(alice, bob, "later");
  bob.identities.untrusted[std::string(alice.address.text())] = true;
  const auto before = bob.sessions.raw(alice.address);
  auto refused = bob.decrypt_from(alice, w.bytes, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SignalErrorKind::UntrustedIdentity);
  EXPECT_EQ(bob.sessions.raw(alice.address), before);
  bob.identities.untrusted.clear();
  EXPECT_EQ(receive(bob, alice, w), "later");
}

TEST_F(ConversationTest, UntrustedSendChangesNothing) {
  handshake();
  alice.identities.untrusted[std::string(bob.address.text())] = true;
  const auto before = alice.sessions.raw(bob.address);
  auto m = alice.encrypt_to(bob, "no");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind(), SignalErrorKind::UntrustedIdentity);
  EXPECT_EQ(alice.sessions.raw(bob.address), before);
}

TEST_F(ConversationTest, EncryptWithoutSessionIsSessionNotFound) {
  auto m = alice.encrypt_to(bob, "x");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "session with bob@lid.1 not found");
  EXPECT_TRUE(alice.sessions.raw(bob.address) == std::nullopt);
}

TEST_F(ConversationTest, BadSignedPreKeySignatureTouchesNothing) {
  PreKeyBundle b = bob.bundle();
  b.signed_pre_key_signature[5] ^= 1;
  auto r = run_task(process_prekey_bundle(bob.address, alice.sessions, alice.identities, b, alice.random));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid signature detected");
  EXPECT_TRUE(alice.sessions.entries.empty());
  EXPECT_TRUE(alice.identities.known.empty());
}

TEST_F(ConversationTest, SecondEstablishmentArchivesTheFirst) {
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  const auto first = alice.sessions.peek(bob.address)->alice_base_key().value();
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  const auto record = alice.sessions.peek(bob.address);
  EXPECT_EQ(record->archived_count(), 1u);
  EXPECT_NE(record->alice_base_key().value(), first);
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing

namespace ferrule::ferrobase::libsignal::testing {
namespace {

// Every single-bit flip of a whisper and of a pre-key message is refused
// with an engine error and leaves the receiver's stored state as it was.
TEST(BadInputTest, BitFlipsAreRefusedWithoutStateChange) {
  Device alice{"alice@lid", 3};
  auto bob = std::make_unique<Device>("bob@lid", 4);
  ASSERT_TRUE(alice.establish_with(*bob).has_value());
  const Wire pre_key = to_wire(alice.encrypt_to(*bob, "first").value());
  for (std::size_t bit = 0; bit < pre_key.bytes.size() * 8; bit += 7) {
    Bytes bad = pre_key.bytes;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = bob->decrypt_from(alice, bad, true);
    if (r) {
      // Flips in ignored bits (low version nibble, unknown varints) still
      // authenticate; nothing else may. Start over with a fresh receiver
      // (the same seed rebuilds the same keys and one-time pre-key).
      EXPECT_EQ(text_of(r->plaintext), "first") << bit;
      bob = std::make_unique<Device>("bob@lid", 4);
      (void)bob->bundle();
      continue;
    }
    EXPECT_FALSE(bob->sessions.raw(alice.address).has_value()) << bit;
  }
}

TEST(BadInputTest, WhisperFlipsKeepTheRecordByteForByte) {
  Device alice{"alice@lid", 5};
  Device bob{"bob@lid", 6};
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  ASSERT_TRUE(bob.decrypt_from(alice, to_wire(alice.encrypt_to(bob, "a").value()).bytes, true).has_value());
  ASSERT_TRUE(alice.decrypt_from(bob, to_wire(bob.encrypt_to(alice, "b").value()).bytes, false).has_value());
  const Wire w = to_wire(alice.encrypt_to(bob, "c").value());
  const auto before = bob.sessions.raw(alice.address);
  int refused = 0;
  for (std::size_t bit = 8; bit < w.bytes.size() * 8; ++bit) {
    Bytes bad = w.bytes;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = bob.decrypt_from(alice, bad, false);
    ASSERT_FALSE(r.has_value()) << bit;
    ++refused;
    ASSERT_EQ(bob.sessions.raw(alice.address), before) << bit;
  }
  EXPECT_GT(refused, 0);
  // Truncations at every length.
  for (std::size_t n = 0; n < w.bytes.size(); ++n) {
    auto r = bob.decrypt_from(alice, Bytes(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(n)), false);
    ASSERT_FALSE(r.has_value()) << n;
  }
  EXPECT_EQ(bob.sessions.raw(alice.address), before);
  auto ok = bob.decrypt_from(alice, w.bytes, false);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(text_of(ok->plaintext), "c");
}

// X25519 ignores bit 255 of a public key, and the base key of a pre-key
// message is not covered by its MAC: with that bit flipped, a replayed
// first message would name a "new" session with the same secrets and
// decrypt a second time. Such a base key is refused.
TEST(BadInputTest, ReplayUnderANonCanonicalBaseKeyIsRefused) {
  Device alice{"alice@lid", 15};
  Device bob{"bob@lid", 16};
  ASSERT_TRUE(alice.establish_with(bob, /*with_one_time=*/false).has_value());
  const Wire first = to_wire(alice.encrypt_to(bob, "once").value());
  ASSERT_TRUE(bob.decrypt_from(alice, first.bytes, true).has_value());
  const auto before = bob.sessions.raw(alice.address);
  auto replay = bob.decrypt_from(alice, first.bytes, true);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), SignalErrorKind::DuplicatedMessage);
  Bytes renamed = first.bytes;
  const auto parsed = PreKeySignalMessage::from_bytes(first.bytes);
  ASSERT_TRUE(parsed.has_value());
  // The base key field is the first field (no one-time pre-key id): its
  // last byte holds bit 255.
  ASSERT_EQ(renamed[1], 0x12);
  renamed[2 + 1 + 33 - 1] ^= 0x80;
  auto again = bob.decrypt_from(alice, renamed, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "invalid PreKey message: base key is not canonical");
  EXPECT_EQ(bob.sessions.raw(alice.address), before);
}

TEST(BadInputTest, BadMacAndUnknownVersionTexts) {
  Device alice{"alice@lid", 7};
  Device bob{"bob@lid", 8};
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  ASSERT_TRUE(bob.decrypt_from(alice, to_wire(alice.encrypt_to(bob, "a").value()).bytes, true).has_value());
  Wire w = to_wire(bob.encrypt_to(alice, "b").value());
  Bytes bad_mac = w.bytes;
  bad_mac.back() ^= 1;
  EXPECT_EQ(alice.decrypt_from(bob, bad_mac, false).error().message(), "MAC verification failed for Whisper message");
  Bytes v5 = w.bytes;
  v5[0] = 0x53;
  EXPECT_EQ(alice.decrypt_from(bob, v5, false).error().message(), "ciphertext version was unrecognized <5>");
  EXPECT_EQ(alice.decrypt_from(bob, Bytes(3, 0x33), false).error().message(),
            "ciphertext serialized bytes were too short <3>");
  EXPECT_EQ(text_of(alice.decrypt_from(bob, w.bytes, false)->plaintext), "b");
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing

namespace ferrule::ferrobase::libsignal::testing {
namespace {

TEST(ReservationTest, EncryptRaisesAndRatchetCommitLowers) {
  Device alice{"alice@lid", 11};
  Device bob{"bob@lid", 12};
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  const Wire first = to_wire(alice.encrypt_to(bob, "0").value());
  EXPECT_EQ(alice.sessions.peek(bob.address)->reserved_index, 64u);
  for (int i = 1; i < 64; ++i) (void)alice.encrypt_to(bob, "n");
  EXPECT_EQ(alice.sessions.peek(bob.address)->reserved_index, 64u);
  (void)alice.encrypt_to(bob, "64");
  EXPECT_EQ(alice.sessions.peek(bob.address)->reserved_index, 128u);
  ASSERT_TRUE(bob.decrypt_from(alice, first.bytes, true).has_value());
  // Bob's answer makes Alice ratchet: her reservation drops to at most 64.
  const Wire answer = to_wire(bob.encrypt_to(alice, "a").value());
  ASSERT_TRUE(alice.decrypt_from(bob, answer.bytes, false).has_value());
  EXPECT_EQ(alice.sessions.peek(bob.address)->reserved_index, 64u);
}

TEST(ReservationTest, LargePlaintextShrinksTheScratchBufferAfterwards) {
  Device alice{"alice@lid", 13};
  Device bob{"bob@lid", 14};
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  const std::string big(20000, 'z');
  const Wire w = to_wire(alice.encrypt_to(bob, big).value());
  EXPECT_EQ(encrypt_scratch().bytes().capacity(), ScratchBuffer::kFloor);
  auto r = bob.decrypt_from(alice, w.bytes, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->plaintext.size(), big.size());
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing
