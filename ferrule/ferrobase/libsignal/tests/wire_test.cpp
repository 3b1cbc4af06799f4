// Acceptance rules of the four wire messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/ferroschema/proto/signal_wire.pb.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

using core::SignalErrorKind;

PublicKey32 key(std::uint8_t v) {
  PublicKey32 k{};
  k.fill(v);
  return k;
}

Bytes mac_key(std::size_t n = 32) { return Bytes(n, 0x42); }

SignalMessage sample(std::uint32_t counter = 5, std::uint32_t previous = 4) {
  const Bytes ct(48, 0xCC);
  return SignalMessage::create(3, mac_key(), key(1), counter, previous, ct, key(2), key(3)).value();
}

SignalError parse_error(const Bytes& bytes) {
  auto r = SignalMessage::from_bytes(bytes);
  EXPECT_FALSE(r.has_value());
  return r ? SignalError::invalid_protobuf() : r.error();
}

/// A framed whisper message with the given body and a zero MAC.
Bytes framed(std::uint8_t version_byte, const Bytes& body) {
  Bytes out{version_byte};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), 8, 0);
  return out;
}

Bytes key_field(std::uint8_t tag, std::size_t len, std::uint8_t type = 5) {
  Bytes f{tag, static_cast<std::uint8_t>(len)};
  if (len > 0) f.push_back(type);
  f.insert(f.end(), len > 0 ? len - 1 : 0, 0x11);
  return f;
}

TEST(SignalMessageTest, RoundTripAndLayout) {
  const auto m = sample(0, 0);
  const auto bytes = m.serialized();
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[1], 0x0A);
  EXPECT_EQ(bytes[2], 0x21);
  EXPECT_EQ(bytes[3], 0x05);
  // Counter and previous counter are written even when 0.
  EXPECT_EQ(bytes[36], 0x10);
  EXPECT_EQ(bytes[37], 0x00);
  EXPECT_EQ(bytes[38], 0x18);
  EXPECT_EQ(bytes[39], 0x00);
  auto parsed = SignalMessage::from_bytes(bytes).value();
  EXPECT_EQ(parsed.counter(), 0u);
  EXPECT_EQ(parsed.sender_ratchet_key(), key(1));
  EXPECT_EQ(Bytes(parsed.body().begin(), parsed.body().end()), Bytes(48, 0xCC));
  EXPECT_TRUE(parsed.verify_mac(key(2), key(3), mac_key()).value());
  EXPECT_FALSE(parsed.verify_mac(key(3), key(2), mac_key()).value());
  // The generated schema reads the same body.
  ferrule::ferroschema::SignalMessage generated;
  ASSERT_TRUE(generated.ParseFromArray(bytes.data() + 1, static_cast<int>(bytes.size() - 9)));
  EXPECT_EQ(generated.counter(), 0u);
  EXPECT_EQ(generated.ciphertext().size(), 48u);
}

TEST(SignalMessageTest, MacDifferingInTheLastByteFails) {
  const auto m = sample();
  Bytes b(m.serialized().begin(), m.serialized().end());
  b.back() ^= 1;
  EXPECT_FALSE(SignalMessage::from_bytes(b).value().verify_mac(key(2), key(3), mac_key()).value());
}

TEST(SignalMessageTest, MacKeyLength) {
  auto r = SignalMessage::create(3, mac_key(16), key(1), 0, 0, Bytes(16), key(2), key(3));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid MAC key length <16>");
}

TEST(SignalMessageTest, RejectionTable) {
  const Bytes ratchet = key_field(0x0A, 33);
  Bytes good_body = ratchet;
  good_body.insert(good_body.end(), {0x10, 0x01, 0x22, 0x00});
  struct Case {
    const char* name;
    Bytes input;
    const char* text;
  } cases[] = {
      {"eight bytes", Bytes(8, 0x33), "ciphertext serialized bytes were too short <8>"},
      {"empty body", Bytes{0x33, 0, 0, 0, 0, 0, 0, 0, 0}, "protobuf encoding was invalid"},
      {"version 2", framed(0x23, good_body), "ciphertext version was unrecognized <2>"},
      {"version 5", framed(0x53, good_body), "ciphertext version was unrecognized <5>"},
      {"no counter", framed(0x33, [&] { Bytes b = ratchet; b.insert(b.end(), {0x22, 0x00}); return b; }()),
       "protobuf encoding was invalid"},
      {"no ciphertext", framed(0x33, [&] { Bytes b = ratchet; b.insert(b.end(), {0x10, 0x01}); return b; }()),
       "protobuf encoding was invalid"},
      {"counter as bytes",
       framed(0x33, [&] { Bytes b = ratchet; b.insert(b.end(), {0x12, 0x00, 0x22, 0x00}); return b; }()),
       "protobuf encoding was invalid"},
      {"short key", framed(0x33, [&] { Bytes b = key_field(0x0A, 32); b.insert(b.end(), {0x10, 0x01, 0x22, 0x00}); return b; }()),
       "bad key length <32> for key with type <Djb>"},
      {"key type 6", framed(0x33, [&] { Bytes b = key_field(0x0A, 33, 6); b.insert(b.end(), {0x10, 0x01, 0x22, 0x00}); return b; }()),
       "bad key type <0x06>"},
      {"empty key", framed(0x33, [&] { Bytes b = key_field(0x0A, 0); b.insert(b.end(), {0x10, 0x01, 0x22, 0x00}); return b; }()),
       "no key type identifier"},
      {"length past end", framed(0x33, Bytes{0x0A, 0x40, 0x05}), "protobuf encoding was invalid"},
      {"end group unknown", framed(0x33, [&] { Bytes b = good_body; b.push_back(0x4C); return b; }()),
       "protobuf encoding was invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.input).message(), c.text) << c.name;
}

TEST(SignalMessageTest, AcceptsVersion4LongKeysAndUnknownFields) {
  Bytes body = key_field(0x0A, 34);
  body.insert(body.end(), {0x10, 0x85, 0x80, 0x80, 0x80, 0x10, 0x22, 0x00, 0x48, 0x01, 0x4A, 0x00, 0x4D, 1, 2, 3, 4});
  auto m = SignalMessage::from_bytes(framed(0x4F, body));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->message_version(), 4);
  EXPECT_EQ(m->counter(), 5u);  // a varint above 2^32 keeps its low 32 bits
}

TEST(PreKeySignalMessageTest, RoundTripWithAndWithoutPreKey) {
  for (const std::optional<std::uint32_t> id : {std::optional<std::uint32_t>(9), std::optional<std::uint32_t>()}) {
    const auto inner = sample();
    const auto pk = PreKeySignalMessage::create(3, 77, id, 12, key(4), key(5), inner).value();
    // The built message's embedded message is a view of its own bytes.
    EXPECT_EQ(pk.message().buffer(), pk.buffer());
    EXPECT_TRUE(std::ranges::equal(pk.message().serialized(), inner.serialized()));
    EXPECT_TRUE(std::ranges::equal(pk.message().body(), inner.body()));
    EXPECT_EQ(pk.message().counter(), 5u);
    auto parsed = PreKeySignalMessage::from_bytes(pk.serialized());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->pre_key_id(), id);
    EXPECT_EQ(parsed->registration_id(), 77u);
    EXPECT_EQ(parsed->signed_pre_key_id(), 12u);
    EXPECT_EQ(parsed->base_key(), key(4));
    EXPECT_EQ(parsed->identity_key(), key(5));
    EXPECT_EQ(parsed->message().counter(), 5u);
    EXPECT_EQ(parsed->message().buffer(), parsed->buffer());  // shared, not copied
  }
}

/// Only versions a receiver parses can be wrapped: a session stored with an
/// older version must not make a pre-key message nobody accepts.
TEST(PreKeySignalMessageTest, BuildRefusesVersionsNoReceiverParses) {
  const struct {
    std::uint8_t version;
    bool accepted;
  } cases[] = {{0, false}, {2, false}, {3, true}, {4, true}, {5, false}, {15, false}};
  for (const auto& c : cases) {
    const auto inner = SignalMessage::create(c.version, mac_key(), key(1), 0, 0, Bytes(16, 1), key(2), key(3)).value();
    const auto built = PreKeySignalMessage::create(c.version, 1, 2, 3, key(4), key(5), inner);
    ASSERT_EQ(built.has_value(), c.accepted) << int(c.version);
    if (c.accepted) {
      EXPECT_TRUE(PreKeySignalMessage::from_bytes(built->serialized()).has_value()) << int(c.version);
      continue;
    }
    EXPECT_EQ(built.error().kind(), SignalErrorKind::UnrecognizedCiphertextVersion) << int(c.version);
    EXPECT_EQ(built.error().message(), "ciphertext version was unrecognized <" + std::to_string(c.version) + ">");
  }
}

TEST(PreKeySignalMessageTest, RejectionTable) {
  const auto inner_message = sample();
  const Bytes inner(inner_message.serialized().begin(), inner_message.serialized().end());
  auto body = [&](bool with_spk, bool with_reg, const Bytes& msg) {
    Bytes b{0x33};
    auto base = key_field(0x12, 33);
    auto ident = key_field(0x1A, 33);
    b.insert(b.end(), base.begin(), base.end());
    b.insert(b.end(), ident.begin(), ident.end());
    b.push_back(0x22);
    b.push_back(static_cast<std::uint8_t>(msg.size()));
    b.insert(b.end(), msg.begin(), msg.end());
    if (with_reg) b.insert(b.end(), {0x28, 0x01});
    if (with_spk) b.insert(b.end(), {0x30, 0x02});
    return b;
  };
  {
    auto r = PreKeySignalMessage::from_bytes(body(true, false, inner));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(PreKeySignalMessage::from_bytes(body(true, false, inner))->registration_id(), 0u);
  EXPECT_EQ(PreKeySignalMessage::from_bytes(body(false, true, inner)).error().message(),
            "protobuf encoding was invalid");
  EXPECT_EQ(PreKeySignalMessage::from_bytes(body(true, true, Bytes(8, 0x33))).error().message(),
            "ciphertext serialized bytes were too short <8>");
  EXPECT_EQ(PreKeySignalMessage::from_bytes(Bytes{}).error().message(),
            "ciphertext serialized bytes were too short <0>");
  Bytes v5 = body(true, true, inner);
  v5[0] = 0x53;
  EXPECT_EQ(PreKeySignalMessage::from_bytes(v5).error().message(), "ciphertext version was unrecognized <5>");
}

TEST(SenderKeyMessageTest, SignAndVerify) {
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{7});
  const crypto::CurvePrivateKey priv(std::array<std::uint8_t, 32>{1, 2, 3});
  const crypto::CurvePublicKey pub(priv.public_key());
  const auto m = SenderKeyMessage::create(7, 9, Bytes(32, 0xAB), rng, priv);
  auto parsed = SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(m.serialized().begin(), m.serialized().end()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->chain_id(), 7u);
  EXPECT_EQ(parsed->iteration(), 9u);
  EXPECT_TRUE(parsed->verify_signature(pub));
  for (std::size_t i = 0; i < m.serialized().size(); i += 13) {
    Bytes b(m.serialized().begin(), m.serialized().end());
    b[i] ^= 0x01;
    auto p = SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(b));
    if (p) {
      EXPECT_FALSE(p->verify_signature(pub)) << i;
    }
  }
  Bytes flipped(m.serialized().begin(), m.serialized().end());
  flipped.back() ^= 0x80;
  EXPECT_FALSE(SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(flipped))->verify_signature(pub));
}

TEST(SenderKeyMessageTest, RejectionTable) {
  auto parse = [](Bytes b) { return SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(std::move(b))); };
  EXPECT_EQ(parse(Bytes(64, 0x33)).error().message(), "ciphertext serialized bytes were too short <64>");
  EXPECT_EQ(parse(Bytes(65, 0x33)).error().message(), "protobuf encoding was invalid");
  Bytes old(70, 0);
  old[0] = 0x23;
  EXPECT_EQ(parse(old).error().message(), "ciphertext version was too old <2>");
  old[0] = 0x43;
  EXPECT_EQ(parse(old).error().message(), "ciphertext version was unrecognized <4>");
  Bytes no_ct{0x3F, 0x08, 0x01, 0x10, 0x02};
  no_ct.insert(no_ct.end(), 64, 0);
  EXPECT_EQ(parse(no_ct).error().message(), "protobuf encoding was invalid");
  Bytes ok{0x3F, 0x08, 0x01, 0x10, 0x02, 0x1A, 0x00};
  ok.insert(ok.end(), 64, 0);
  EXPECT_TRUE(parse(ok).has_value());
}

TEST(SenderKeyDistributionTest, ExactLayoutAndChecks) {
  std::array<std::uint8_t, 32> chain{};
  chain.fill(0xAA);
  const auto m = SenderKeyDistributionMessage::create(3, 0, 0, chain, key(0xBB));
  const auto b = m.serialized();
  ASSERT_EQ(b.size(), 74u);
  const Bytes head{0x33, 0x08, 0x00, 0x10, 0x00, 0x1A, 0x20};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
  EXPECT_EQ(b[39], 0x22);
  EXPECT_EQ(b[40], 0x21);
  EXPECT_EQ(b[41], 0x05);
  auto parsed = SenderKeyDistributionMessage::from_bytes(b);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->chain_key(), chain);
  EXPECT_EQ(parsed->signing_key(), key(0xBB));

  Bytes short_chain(b.begin(), b.end());
  short_chain[6] = 0x1F;  // 31-byte chain key
  short_chain.erase(short_chain.begin() + 7);
  short_chain.push_back(0);
  EXPECT_EQ(SenderKeyDistributionMessage::from_bytes(short_chain).error().message(), "protobuf encoding was invalid");
  Bytes type6(b.begin(), b.end());
  type6[41] = 0x06;
  EXPECT_EQ(SenderKeyDistributionMessage::from_bytes(type6).error().message(), "bad key type <0x06>");
  EXPECT_EQ(SenderKeyDistributionMessage::from_bytes(Bytes(b.begin(), b.begin() + 64)).error().message(),
            "ciphertext serialized bytes were too short <64>");
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::protocol
