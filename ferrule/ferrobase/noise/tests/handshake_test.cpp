#include "ferrule/ferrobase/noise/src/handshake.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/noise/tests/test_responder.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/handshake.pb.h"

namespace ferrule::ferrobase::noise {
namespace {

using ferrule::ferrobase::support::ManualClock;
using testing::ChainWindows;
using testing::DhPair;
using testing::IkResponder;
using testing::TestAuthority;
using testing::XxResponder;

Bytes handshake_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

ferrule::ferroschema::HandshakeMessage parse(ByteView bytes) {
  ferrule::ferroschema::HandshakeMessage message;
  EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  return message;
}

Bytes serialize(const ferrule::ferroschema::HandshakeMessage& message) {
  return handshake_bytes(message.SerializeAsString());
}

/// Both transport directions work: the client's sending key is the
/// responder's receiving key and the other way round.
void expect_keys_pair_up(const TransportKeys& client, const testing::ResponderKeys& server) {
  const auto frame = handshake_bytes("<iq id='1'/>");
  const auto sealed = seal_with_counter(*client.send, 0, frame);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(testing::raw_open(server.from_client, 0, *sealed), frame);
  const auto reply = testing::raw_seal(server.to_client, 0, frame);
  EXPECT_EQ(open_with_counter(*client.receive, 0, reply), frame);
}

struct Server {
  TestAuthority authority = TestAuthority::generate();
  DhPair static_pair = DhPair::generate();
  Bytes chain = authority.chain_for(static_pair.public_key);
};

/// The wall time of `clock` in seconds since 1970.
std::uint64_t unix_seconds(const ManualClock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count());
}

TEST(XxHandshakeTest, CompletesAgainstResponder) {
  const ManualClock clock;
  const Server server;
  const auto client_static = generate_keypair();
  const auto payload = handshake_bytes("client payload");
  auto client = XxHandshake::create(client_static, payload, kPrologue, server.authority.anchor());

  const auto hello = client.client_hello();
  const auto hello_record = parse(hello);
  ASSERT_TRUE(hello_record.has_client_hello());
  EXPECT_EQ(hello_record.client_hello().ephemeral(),
            std::string(client.ephemeral().public_key.begin(), client.ephemeral().public_key.end()));
  EXPECT_FALSE(hello_record.client_hello().has_static_());
  EXPECT_FALSE(hello_record.client_hello().has_payload());
  // Encoded as field 2 (0x12) holding field 1 (0x0A) with 32 bytes.
  ASSERT_EQ(hello.size(), 36u);
  EXPECT_EQ(hello[0], 0x12);
  EXPECT_EQ(hello[1], 0x22);
  EXPECT_EQ(hello[2], 0x0A);
  EXPECT_EQ(hello[3], 0x20);

  XxResponder responder(server.static_pair, server.chain);
  const auto server_hello = responder.respond(hello);
  ASSERT_TRUE(server_hello);
  const auto finish = client.read_server_hello(*server_hello, clock);
  ASSERT_TRUE(finish) << finish.error().message();

  const auto finish_record = parse(*finish);
  ASSERT_TRUE(finish_record.has_client_finish());
  EXPECT_FALSE(finish_record.has_client_hello());
  EXPECT_EQ(finish_record.client_finish().static_().size(), 48u);
  EXPECT_EQ(finish_record.client_finish().payload().size(), payload.size() + 16);

  const auto client_side = responder.read_client_finish(*finish);
  ASSERT_TRUE(client_side);
  EXPECT_EQ(client_side->first, client_static.public_key);
  EXPECT_EQ(client_side->second, payload);

  const auto result = std::move(client).finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->cert.leaf_key, server.static_pair.public_key);
  expect_keys_pair_up(result->keys, responder.split());
}

TEST(XxHandshakeTest, FinishBeforeReadIsIncomplete) {
  auto client = XxHandshake::create(generate_keypair(), {}, kPrologue, TrustAnchor::service());
  const auto result = std::move(client).finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Handshake response is missing required parts");
}

TEST(XxHandshakeTest, RefusesBadServerHellos) {
  struct Case {
    const char* what;
    /// Changes the server hello record the responder produced.
    void (*tamper)(ferrule::ferroschema::HandshakeMessage&);
    testing::ServerHelloOverrides overrides;
    bool wrong_anchor;
    const char* message;
  };
  const Case cases[] = {
      {"no static field",
       [](auto& m) { m.mutable_server_hello()->clear_static_(); },
       {},
       false,
       "Server certificate verification failed: Error parsing server hello: Handshake response is missing "
       "required parts"},
      {"no server hello",
       [](auto& m) { m.clear_server_hello(); },
       {},
       false,
       "Server certificate verification failed: Error parsing server hello: Handshake response is missing "
       "required parts"},
      {"33-byte ephemeral",
       [](auto& m) { m.mutable_server_hello()->mutable_ephemeral()->push_back('x'); },
       {},
       false,
       "Server certificate verification failed: Error parsing server hello: Unexpected data length: expected "
       "32, got 33 for server ephemeral key"},
      {"tampered static",
       [](auto& m) { (*m.mutable_server_hello()->mutable_static_())[0] ^= 1; },
       {},
       false,
       "Noise protocol error: AES-GCM decryption failed"},
      {"tampered payload",
       [](auto& m) { (*m.mutable_server_hello()->mutable_payload())[4] ^= 1; },
       {},
       false,
       "Noise protocol error: AES-GCM decryption failed"},
      {"31-byte static key", [](auto&) {}, {.static_plaintext = Bytes(31, 9)}, false, "Invalid key length"},
      {"empty chain",
       [](auto&) {},
       {.payload_plaintext = Bytes{}},
       false,
       "Server certificate verification failed: Error verifying server cert: Server certificate verification "
       "failed: Missing intermediate cert"},
      {"chain of another root",
       [](auto&) {},
       {},
       true,
       "Server certificate verification failed: Error verifying server cert: Server certificate verification "
       "failed: intermediate signature failed XEdDSA verify"},
  };
  const ManualClock clock;
  for (const auto& c : cases) {
    const Server server;
    const auto anchor = c.wrong_anchor ? TestAuthority::generate().anchor() : server.authority.anchor();
    auto client = XxHandshake::create(generate_keypair(), handshake_bytes("p"), kPrologue, anchor);
    XxResponder responder(server.static_pair, server.chain);
    auto record = parse(*responder.respond(client.client_hello(), c.overrides));
    c.tamper(record);
    const auto finish = client.read_server_hello(serialize(record), clock);
    ASSERT_FALSE(finish) << c.what;
    EXPECT_EQ(finish.error().message(), c.message) << c.what;
  }
}

TEST(XxHandshakeTest, ChainWithoutLeafNamesTheLeaf) {
  const ManualClock clock;
  const Server server;
  ferrule::ferroschema::NoiseCertChain chain;
  ASSERT_TRUE(chain.ParseFromArray(server.chain.data(), static_cast<int>(server.chain.size())));
  chain.clear_leaf();
  auto client = XxHandshake::create(generate_keypair(), {}, kPrologue, server.authority.anchor());
  XxResponder responder(server.static_pair, server.chain);
  const auto hello =
      responder.respond(client.client_hello(), {.payload_plaintext = handshake_bytes(chain.SerializeAsString())});
  const auto finish = client.read_server_hello(*hello, clock);
  ASSERT_FALSE(finish);
  EXPECT_EQ(
      finish.error().message(),
      "Server certificate verification failed: Error verifying server cert: Server certificate verification "
      "failed: Missing leaf cert");
}

TEST(XxHandshakeTest, UndecodableServerFrame) {
  const ManualClock clock;
  auto client = XxHandshake::create(generate_keypair(), {}, kPrologue, TrustAnchor::service());
  const auto finish = client.read_server_hello(Bytes{0x1A, 0x10, 0x0A}, clock);
  ASSERT_FALSE(finish);
  EXPECT_EQ(finish.error().kind(), HandshakeError::Kind::CertVerification);
  EXPECT_EQ(finish.error().text().rfind("Error parsing server hello: Protobuf decoding error: ", 0), 0u)
      << finish.error().text();
}

// The chain is judged at the clock's wall time: the same chain passes while
// it is valid and is refused once the clock has moved past the leaf's end
// and the tolerance.
TEST(XxHandshakeTest, JudgesTheChainAtTheClocksTime) {
  ManualClock clock;
  const auto start = unix_seconds(clock);
  const Server server;
  const ChainWindows windows{.leaf_not_before = start - 60, .leaf_not_after = start + 600};
  const auto chain = server.authority.chain_for(server.static_pair.public_key, windows);
  const auto read_at_clock = [&] {
    auto client =
        XxHandshake::create(generate_keypair(), handshake_bytes("p"), kPrologue, server.authority.anchor());
    XxResponder responder(server.static_pair, chain);
    return client.read_server_hello(*responder.respond(client.client_hello()), clock);
  };

  const auto fresh = read_at_clock();
  EXPECT_TRUE(fresh) << fresh.error().message();

  clock.advance(std::chrono::seconds(600 + kCertClockSkewSeconds - 1));
  const auto within_tolerance = read_at_clock();
  EXPECT_TRUE(within_tolerance) << within_tolerance.error().message();

  clock.advance(std::chrono::seconds(1));
  const auto expired = read_at_clock();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), HandshakeError::Kind::CertVerification);
  EXPECT_EQ(
      expired.error().message(),
      "Server certificate verification failed: Error verifying server cert: Server certificate verification "
      "failed: Leaf cert has expired (not after " +
          std::to_string(start + 600) + ", now " + std::to_string(unix_seconds(clock)) + ")");
}

TEST(XxHandshakeTest, RefusesChainsOutsideTheirWindows) {
  const ManualClock clock;
  const auto now = unix_seconds(clock);
  const auto day = std::uint64_t{86'400};
  struct Case {
    const char* what;
    ChainWindows windows;
    std::string refusal;
  };
  const Case cases[] = {
      {"expired leaf",
       {.leaf_not_before = now - 2 * day, .leaf_not_after = now - day},
       "Leaf cert has expired (not after " + std::to_string(now - day) + ", now " + std::to_string(now) +
           ")"},
      {"expired intermediate",
       {.intermediate_not_before = now - 3 * day, .intermediate_not_after = now - day},
       "Intermediate cert has expired (not after " + std::to_string(now - day) + ", now " +
           std::to_string(now) + ")"},
      {"leaf not yet valid",
       {.leaf_not_before = now + day, .leaf_not_after = now + 2 * day},
       "Leaf cert is not valid yet (not before " + std::to_string(now + day) + ", now " +
           std::to_string(now) + ")"},
  };
  for (const auto& c : cases) {
    const Server server;
    auto client =
        XxHandshake::create(generate_keypair(), handshake_bytes("p"), kPrologue, server.authority.anchor());
    XxResponder responder(server.static_pair,
                          server.authority.chain_for(server.static_pair.public_key, c.windows));
    const auto finish = client.read_server_hello(*responder.respond(client.client_hello()), clock);
    ASSERT_FALSE(finish) << c.what;
    EXPECT_EQ(finish.error().message(),
              "Server certificate verification failed: Error verifying server cert: Server certificate "
              "verification failed: " +
                  c.refusal)
        << c.what;
    EXPECT_FALSE(std::move(client).finish()) << c.what;
  }
}

TEST(IkHandshakeTest, CompletesAgainstResponder) {
  const auto server_static = DhPair::generate();
  const auto client_static = generate_keypair();
  const auto payload = handshake_bytes("resume payload");
  auto client = IkHandshake::create(client_static, server_static.public_key, payload, kPrologue);
  const auto hello = client.client_hello();
  ASSERT_TRUE(hello);
  const auto record = parse(*hello);
  EXPECT_EQ(record.client_hello().ephemeral().size(), 32u);
  EXPECT_EQ(record.client_hello().static_().size(), 48u);
  EXPECT_EQ(record.client_hello().payload().size(), payload.size() + 16);

  IkResponder responder(server_static);
  const auto server_hello = responder.respond(*hello, handshake_bytes("welcome back"));
  ASSERT_TRUE(server_hello);
  EXPECT_EQ(responder.client_static(), client_static.public_key);
  EXPECT_EQ(responder.client_payload(), payload);

  auto outcome = std::move(client).read_server_hello(*server_hello);
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto* complete = std::get_if<IkComplete>(&*outcome);
  ASSERT_NE(complete, nullptr);
  expect_keys_pair_up(complete->keys, responder.split());
}

TEST(IkHandshakeTest, ResponderWithAnotherKeyCannotReadTheHello) {
  const auto client_static = generate_keypair();
  auto client = IkHandshake::create(client_static, DhPair::generate().public_key, handshake_bytes("p"), kPrologue);
  IkResponder responder(DhPair::generate());
  EXPECT_FALSE(responder.respond(*client.client_hello(), {}));
}

TEST(IkHandshakeTest, TamperedServerPayloadFails) {
  const auto server_static = DhPair::generate();
  auto client = IkHandshake::create(generate_keypair(), server_static.public_key, handshake_bytes("p"), kPrologue);
  IkResponder responder(server_static);
  auto record = parse(*responder.respond(*client.client_hello(), handshake_bytes("x")));
  (*record.mutable_server_hello()->mutable_payload())[0] ^= 1;
  const auto outcome = std::move(client).read_server_hello(serialize(record));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Noise protocol error: AES-GCM decryption failed");
}

TEST(IkHandshakeTest, ParseFailuresAreReturnedUnwrapped) {
  struct Case {
    const char* what;
    Bytes server_message;
    const char* message;
  };
  ferrule::ferroschema::HandshakeMessage long_ephemeral;
  long_ephemeral.mutable_server_hello()->set_ephemeral(std::string(33, 'e'));
  ferrule::ferroschema::HandshakeMessage no_payload;
  no_payload.mutable_server_hello()->set_ephemeral(std::string(32, 'e'));
  const Case cases[] = {
      {"no server hello", Bytes{}, "Handshake response is missing required parts"},
      {"33-byte ephemeral", serialize(long_ephemeral),
       "Unexpected data length: expected 32, got 33 for server ephemeral key"},
      {"no payload", serialize(no_payload), "Handshake response is missing required parts"},
      {"wire type mismatch", Bytes{0x18, 0x01},
       "Protobuf decoding error: wire type mismatch on field 3: expected 2, got 0"},
  };
  for (const auto& c : cases) {
    auto client = IkHandshake::create(generate_keypair(), DhPair::generate().public_key, {}, kPrologue);
    ASSERT_TRUE(client.client_hello());
    const auto outcome = std::move(client).read_server_hello(c.server_message);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().message(), c.message) << c.what;
  }
}

TEST(XxFallbackHandshakeTest, CompletesWhenServerRefusesTheRememberedKey) {
  // The client remembers an old key; the server answers with a full hello.
  const ManualClock clock;
  const Server server;
  const auto client_static = generate_keypair();
  const auto payload = handshake_bytes("payload");
  auto client = IkHandshake::create(client_static, DhPair::generate().public_key, payload, kPrologue);
  const auto hello = client.client_hello();
  ASSERT_TRUE(hello);

  XxResponder responder(server.static_pair, server.chain, /*fallback=*/true);
  const auto server_hello = responder.respond(*hello);
  ASSERT_TRUE(server_hello);
  auto outcome = std::move(client).read_server_hello(*server_hello);
  ASSERT_TRUE(outcome);
  auto* fallback = std::get_if<IkFallback>(&*outcome);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->seed.server_message, *server_hello);

  auto resumed = XxFallbackHandshake::create(std::move(fallback->seed), kPrologue, server.authority.anchor());
  Key32 expected_h{};
  {
    auto state = SymmetricState::initialize(kXxFallbackProtocolName, kPrologue);
    ferrule::ferroschema::HandshakeMessage record = parse(*hello);
    state.mix_hash(handshake_bytes(record.client_hello().ephemeral()));
    expected_h = state.hash();
  }
  EXPECT_EQ(resumed.symmetric_state().hash(), expected_h);

  const auto finish = resumed.read_server_hello(clock);
  ASSERT_TRUE(finish) << finish.error().message();
  const auto client_side = responder.read_client_finish(*finish);
  ASSERT_TRUE(client_side);
  EXPECT_EQ(client_side->first, client_static.public_key);
  EXPECT_EQ(client_side->second, payload);
  const auto result = std::move(resumed).finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->cert.leaf_key, server.static_pair.public_key);
  expect_keys_pair_up(result->keys, responder.split());
}

TEST(XxFallbackHandshakeTest, StaticFieldAloneSelectsFallbackWhichThenFails) {
  const ManualClock clock;
  ferrule::ferroschema::HandshakeMessage record;
  record.mutable_server_hello()->set_static_(std::string(48, 's'));
  auto client = IkHandshake::create(generate_keypair(), DhPair::generate().public_key, {}, kPrologue);
  ASSERT_TRUE(client.client_hello());
  auto outcome = std::move(client).read_server_hello(serialize(record));
  ASSERT_TRUE(outcome);
  auto* fallback = std::get_if<IkFallback>(&*outcome);
  ASSERT_NE(fallback, nullptr);
  auto resumed = XxFallbackHandshake::create(std::move(fallback->seed), kPrologue, TrustAnchor::service());
  const auto finish = resumed.read_server_hello(clock);
  ASSERT_FALSE(finish);
  EXPECT_EQ(
      finish.error().message(),
      "Server certificate verification failed: Error parsing server hello: Handshake response is missing "
      "required parts");
  EXPECT_FALSE(std::move(resumed).finish());
}

TEST(XxFallbackHandshakeTest, RefusesAnExpiredChain) {
  const ManualClock clock;
  const auto now = unix_seconds(clock);
  const Server server;
  const auto expired_chain = server.authority.chain_for(
      server.static_pair.public_key, ChainWindows{.leaf_not_before = 2'000, .leaf_not_after = 1'000'000});
  auto client =
      IkHandshake::create(generate_keypair(), DhPair::generate().public_key, handshake_bytes("p"), kPrologue);
  const auto hello = client.client_hello();
  ASSERT_TRUE(hello);
  XxResponder responder(server.static_pair, expired_chain, /*fallback=*/true);
  auto outcome = std::move(client).read_server_hello(*responder.respond(*hello));
  ASSERT_TRUE(outcome);
  auto* fallback = std::get_if<IkFallback>(&*outcome);
  ASSERT_NE(fallback, nullptr);
  auto resumed = XxFallbackHandshake::create(std::move(fallback->seed), kPrologue, server.authority.anchor());
  const auto finish = resumed.read_server_hello(clock);
  ASSERT_FALSE(finish);
  EXPECT_EQ(
      finish.error().message(),
      "Server certificate verification failed: Error verifying server cert: Server certificate verification "
      "failed: Leaf cert has expired (not after 1000000, now " +
          std::to_string(now) + ")");
  EXPECT_FALSE(std::move(resumed).finish());
}

}  // namespace
}  // namespace ferrule::ferrobase::noise
