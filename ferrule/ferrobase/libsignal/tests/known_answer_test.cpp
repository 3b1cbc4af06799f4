// Known-answer vectors made with an independent implementation of the
// Signal protocol (tests/data/known_answers): a pre-key conversation from
// Alice to Bob, and a sender-key conversation in a group. Bob's keys are
// loaded into the engine's stores and every message must decrypt to its
// plaintext; any change to a message must be refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"
#include "ferrule/ferrobase/support/try.h"
#include "testkit/support/file_io.h"

namespace ferrule::ferrobase::libsignal::testing {
namespace {

using core::SignalErrorKind;

Bytes from_hex(const std::string& hex) {
  if (hex == "-") return {};
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

/// A 33-byte serialized public key (0x05 and the u-coordinate).
PublicKey32 public_key(const std::string& hex) {
  const Bytes b = from_hex(hex);
  EXPECT_EQ(b.size(), 33u);
  EXPECT_EQ(b.at(0), 0x05);
  PublicKey32 k{};
  std::copy(b.begin() + 1, b.end(), k.begin());
  return k;
}

core::Key32 private_key(const std::string& hex) {
  const Bytes b = from_hex(hex);
  EXPECT_EQ(b.size(), 32u);
  core::Key32 k;
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

/// The lines of a vector file: the first word and the rest, "#" comments
/// and blank lines skipped. Messages keep their order.
struct VectorFile {
  std::map<std::string, std::vector<std::string>> fields;
  std::vector<std::vector<std::string>> messages;

  explicit VectorFile(const std::string& name) {
    std::istringstream in(testkit::support::read_file(std::string(ORVO_TEST_DATA_DIR) + "/known_answers/" + name));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string key;
      words >> key;
      std::vector<std::string> rest;
      for (std::string w; words >> w;) rest.push_back(w);
      if (key == "message")
        messages.push_back(rest);
      else
        fields[key] = rest;
    }
  }
  [[nodiscard]] const std::string& at(const std::string& key, std::size_t i) const { return fields.at(key).at(i); }
};

/// Bob's device as the vectors give it.
struct VectorBob {
  VectorFile file{"pairwise.txt"};
  ProtocolAddress alice{file.at("alice_address", 0),
                        static_cast<core::DeviceId>(std::stoul(file.at("alice_address", 1)))};
  MemorySessionStore sessions;
  MemoryIdentityStore identities;
  MemoryPreKeyStore pre_keys;
  std::uint32_t signed_pre_key_id = static_cast<std::uint32_t>(std::stoul(file.at("bob_signed_pre_key", 0)));
  std::uint32_t pre_key_id = static_cast<std::uint32_t>(std::stoul(file.at("bob_pre_key", 0)));

  VectorBob() {
    identities.own.public_key = public_key(file.at("bob_identity", 0));
    identities.own.private_key = private_key(file.at("bob_identity", 1));
    identities.registration_id = static_cast<std::uint32_t>(std::stoul(file.at("bob_registration_id", 0)));
    store::SignedPreKeyRecord spk;
    spk.id = signed_pre_key_id;
    spk.public_key = from_hex(file.at("bob_signed_pre_key", 1));
    spk.private_key = from_hex(file.at("bob_signed_pre_key", 2));
    spk.signature = from_hex(file.at("bob_signed_pre_key", 3));
    spk.timestamp = 0;
    pre_keys.signed_pre_keys[signed_pre_key_id] = store::SignedPreKeyRecord::check_loaded(spk).value();
    store::PreKeyRecord pk;
    pk.id = pre_key_id;
    pk.public_key = from_hex(file.at("bob_pre_key", 1));
    pk.private_key = from_hex(file.at("bob_pre_key", 2));
    pre_keys.pre_keys[pre_key_id] = store::PreKeyRecord::check_loaded(pk).value();
  }

  Result<DecryptResult> decrypt(const Bytes& wire) {
    ORVO_TRY(parsed, PreKeySignalMessage::from_bytes(wire));
    return run_task(decrypt_prekey_message_checked_out(SessionDecryptInput::owned(std::move(parsed)), alice, sessions,
                                                  identities, pre_keys, pre_keys));
  }
};

TEST(KnownAnswerPairwiseTest, KeysAreConsistentAndTheSignedPreKeySignatureVerifies) {
  const VectorBob bob;
  const auto& f = bob.file;
  EXPECT_EQ(derive_public_key(private_key(f.at("bob_identity", 1))), public_key(f.at("bob_identity", 0)));
  EXPECT_EQ(derive_public_key(private_key(f.at("bob_signed_pre_key", 2))), public_key(f.at("bob_signed_pre_key", 1)));
  EXPECT_EQ(derive_public_key(private_key(f.at("bob_pre_key", 2))), public_key(f.at("bob_pre_key", 1)));

  // The independent implementation's XEdDSA signature over 0x05 || key.
  const crypto::CurvePublicKey identity(public_key(f.at("bob_identity", 0)));
  const Bytes signed_key = from_hex(f.at("bob_signed_pre_key", 1));
  const Bytes sig_bytes = from_hex(f.at("bob_signed_pre_key", 3));
  ASSERT_EQ(sig_bytes.size(), 64u);
  crypto::Signature sig{};
  std::copy(sig_bytes.begin(), sig_bytes.end(), sig.begin());
  EXPECT_TRUE(crypto::verify_signature(identity, signed_key, sig));
  for (std::size_t i = 0; i < sig.size(); ++i) {
    crypto::Signature bad = sig;
    bad[i] ^= 0x01;
    EXPECT_FALSE(crypto::verify_signature(identity, signed_key, bad)) << i;
  }
  Bytes other_key = signed_key;
  other_key[10] ^= 0x01;
  EXPECT_FALSE(crypto::verify_signature(identity, other_key, sig));
}

TEST(KnownAnswerPairwiseTest, EnvelopeFieldsAreThoseOfAlicesSession) {
  const VectorBob bob;
  const auto& f = bob.file;
  ASSERT_EQ(f.messages.size(), 3u);
  std::optional<PublicKey32> base_key;
  for (std::size_t i = 0; i < f.messages.size(); ++i) {
    ASSERT_EQ(f.messages[i].at(0), "3");
    auto m = PreKeySignalMessage::from_bytes(from_hex(f.messages[i].at(1)));
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->message_version(), 3);
    EXPECT_EQ(m->registration_id(), std::stoul(f.at("alice_registration_id", 0)));
    EXPECT_EQ(m->signed_pre_key_id(), bob.signed_pre_key_id);
    EXPECT_EQ(m->pre_key_id(), std::optional<std::uint32_t>(bob.pre_key_id));
    EXPECT_EQ(m->identity_key(), public_key(f.at("alice_identity_public", 0)));
    if (base_key) {
      EXPECT_EQ(m->base_key(), *base_key);  // one session: one base key
    }
    base_key = m->base_key();
    EXPECT_EQ(m->message().message_version(), 3);
    EXPECT_EQ(m->message().counter(), i);
    EXPECT_EQ(m->message().previous_counter(), 0u);
  }
}

TEST(KnownAnswerPairwiseTest, BobDecryptsEveryMessageInOrder) {
  VectorBob bob;
  const auto& f = bob.file;
  const PublicKey32 alice_identity = public_key(f.at("alice_identity_public", 0));
  for (std::size_t i = 0; i < f.messages.size(); ++i) {
    auto r = bob.decrypt(from_hex(f.messages[i].at(1)));
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().message();
    EXPECT_EQ(r->plaintext, from_hex(f.messages[i].at(2))) << i;
    EXPECT_FALSE(r->identity_changed) << i;
    // The first message used the one-time pre-key; the later ones belong
    // to the session it built and name none.
    EXPECT_EQ(r->pre_key_id, i == 0 ? std::optional<std::uint32_t>(bob.pre_key_id) : std::nullopt) << i;
  }
  EXPECT_EQ(bob.identities.known.at(std::string(bob.alice.text())), alice_identity);
  const auto record = bob.sessions.peek(bob.alice);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->archived_count(), 0u);
  EXPECT_EQ(record->remote_registration_id().value(), std::stoul(f.at("alice_registration_id", 0)));
  EXPECT_EQ(record->current()->remote_identity_key().value(), alice_identity);
  // Every message is used up: a replay is refused.
  auto replay = bob.decrypt(from_hex(f.messages[1].at(1)));
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), SignalErrorKind::DuplicatedMessage);
}

TEST(KnownAnswerPairwiseTest, OutOfOrderDeliveryStillDecrypts) {
  VectorBob bob;
  const auto& m = bob.file.messages;
  for (const std::size_t i : {2u, 0u, 1u}) {
    auto r = bob.decrypt(from_hex(m[i].at(1)));
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().message();
    EXPECT_EQ(r->plaintext, from_hex(m[i].at(2))) << i;
  }
}

/// Bytes the protocol does not authenticate and ignores or only records:
/// the low nibble of the version byte (ignored by every parser) and the
/// sender's registration id (field 5, kept as information). Every other
/// changed byte must be refused, and Bob's stores must stay as they were.
TEST(KnownAnswerPairwiseTest, AnyOtherChangedByteIsRefused) {
  auto bob = std::make_unique<VectorBob>();
  const Bytes wire = from_hex(bob->file.messages[0].at(1));
  const Bytes plaintext = from_hex(bob->file.messages[0].at(2));
  const auto parsed = PreKeySignalMessage::from_bytes(wire);
  ASSERT_TRUE(parsed.has_value());
  // Field 5 (key 0x28) and its varint follow the embedded message.
  const ByteView inner = parsed->message().serialized();
  const std::size_t inner_end = static_cast<std::size_t>(inner.data() - parsed->serialized().data()) + inner.size();
  ASSERT_EQ(wire.at(inner_end), 0x28);
  std::size_t registration_end = inner_end + 1;
  while (wire.at(registration_end) & 0x80) ++registration_end;
  int refused = 0;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    for (const std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes bad = wire;
      bad[i] ^= change;
      auto r = bob->decrypt(bad);
      if (r.has_value()) {
        const bool version_nibble = i == 0 && (change & 0xF0) == 0;
        const bool registration_id = i > inner_end && i <= registration_end;
        ASSERT_TRUE(version_nibble || registration_id) << "accepted: byte " << i << " ^ " << int(change);
        EXPECT_EQ(r->plaintext, plaintext);
        bob = std::make_unique<VectorBob>();  // start again from Bob's first state
        continue;
      }
      ++refused;
      ASSERT_FALSE(bob->sessions.raw(bob->alice).has_value()) << "byte " << i;
      ASSERT_TRUE(bob->identities.known.empty()) << "byte " << i;
    }
  }
  EXPECT_GT(refused, static_cast<int>(3 * wire.size()) - 12);
  auto r = bob->decrypt(wire);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->plaintext, plaintext);
}

// [group]

struct VectorGroup {
  VectorFile file{"group.txt"};
  SenderKeyDistributionMessage distribution =
      SenderKeyDistributionMessage::from_bytes(from_hex(file.at("distribution", 0))).value();
  SenderKeyRecord record;
  VectorGroup() { EXPECT_TRUE(process_distribution(record, distribution).has_value()); }
};

TEST(KnownAnswerGroupTest, DistributionMessageFields) {
  const VectorGroup g;
  EXPECT_EQ(g.distribution.message_version(), 3);
  EXPECT_EQ(g.distribution.iteration(), 0u);
  EXPECT_EQ(g.file.at("group_id", 0), "grp");
  EXPECT_EQ(g.file.at("sender", 0), "alice");
  // The group messages name the distributed chain, at iterations 0 and 1.
  for (std::size_t i = 0; i < g.file.messages.size(); ++i) {
    ASSERT_EQ(g.file.messages[i].at(0), "4");
    const Bytes bytes = from_hex(g.file.messages[i].at(1));
    auto m = SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(bytes));
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->chain_id(), g.distribution.chain_id());
    EXPECT_EQ(m->iteration(), i);
    EXPECT_TRUE(m->verify_signature(crypto::CurvePublicKey(g.distribution.signing_key())));
  }
}

TEST(KnownAnswerGroupTest, EveryGroupMessageDecrypts) {
  VectorGroup g;
  ASSERT_EQ(g.file.messages.size(), 2u);
  for (const auto& m : g.file.messages) {
    auto plain = group_decrypt(g.record, from_hex(m.at(1)));
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(*plain, from_hex(m.at(2)));
  }
  auto replay = group_decrypt(g.record, from_hex(g.file.messages[0].at(1)));
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), SignalErrorKind::DuplicatedMessage);
}

TEST(KnownAnswerGroupTest, SecondMessageFirstLeavesTheFirstDecryptable) {
  VectorGroup g;
  const auto& m = g.file.messages;
  EXPECT_EQ(group_decrypt(g.record, from_hex(m[1].at(1))).value(), from_hex(m[1].at(2)));
  EXPECT_EQ(group_decrypt(g.record, from_hex(m[0].at(1))).value(), from_hex(m[0].at(2)));
}

TEST(KnownAnswerGroupTest, AnyChangedByteIsRefused) {
  VectorGroup g;
  const Bytes wire = from_hex(g.file.messages[1].at(1));
  const Bytes before = g.record.to_stored(std::nullopt);
  for (std::size_t i = 0; i < wire.size(); ++i) {
    for (const std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes bad = wire;
      bad[i] ^= change;
      ASSERT_FALSE(group_decrypt(g.record, bad).has_value()) << "byte " << i << " ^ " << int(change);
    }
  }
  EXPECT_EQ(g.record.to_stored(std::nullopt), before);
  EXPECT_EQ(group_decrypt(g.record, wire).value(), from_hex(g.file.messages[1].at(2)));
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing
