// End-to-end: the project's WebSocket transport and Noise client complete
// every handshake pattern against the local service, and refuse every
// faulty certificate chain with its own text.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;

/// What one connection of a test saw.
struct Attempt {
  std::expected<HandshakeSummary, std::string> handshake = std::unexpected(std::string("not run"));
  /// The answer to a ping sent after the handshake.
  std::expected<Node, std::string> answer = std::unexpected(std::string("not run"));
};

/// Connects, runs the handshake (IK when `server_key` is given) and, when
/// it succeeds, sends a ping and reads the answer.
Task<Attempt> connect_and_ping(LocalService* service, ferrule::ferrobase::noise::NoiseKeyPair keys, ferrule::ferrobase::noise::Bytes payload,
                               ferrule::ferrobase::noise::TrustAnchor anchor, const ferrule::ferrobase::support::Clock* clock,
                               std::optional<ferrule::ferrobase::noise::Key32> server_key) {
  Attempt attempt;
  auto client = co_await WireClient::connect(service->chat_url(), service->tls_ca_pem());
  if (!client) {
    attempt.handshake = std::unexpected("connect: " + client.error());
    co_return attempt;
  }
  if (server_key) {
    attempt.handshake = co_await (*client)->handshake_ik(keys, *server_key, payload, anchor, clock);
  } else {
    attempt.handshake = co_await (*client)->handshake_xx(keys, payload, anchor, clock);
  }
  if (!attempt.handshake) co_return attempt;
  auto ping = NodeBuilder("iq").attr("id", "ping-1").attr("type", "get").attr("xmlns", "w:p").children(
      {NodeBuilder("ping").build()}).build();
  auto sent = co_await (*client)->send_node(std::move(ping));
  if (!sent) {
    attempt.answer = std::unexpected("send: " + sent.error());
    co_return attempt;
  }
  attempt.answer = co_await (*client)->receive_node();
  co_await (*client)->disconnect();
  co_return attempt;
}

class E2eHandshakeTest : public ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-handshake"});
    service_->rules().when(Match::iq("get").child(Match::tag("ping")), Script().reply(stanzas::iq_result()));
  }

  Attempt attempt(std::optional<ferrule::ferrobase::noise::Key32> server_key = std::nullopt) {
    return run(connect_and_ping(service_.get(), client_keys_, login_payload(), anchor(), &clock_, server_key));
  }

  /// The patterns of the journal's completed handshakes, in order.
  std::vector<std::string> handshakes() const {
    std::vector<std::string> out;
    for (const auto& entry : service_->journal().entries()) {
      if (entry.kind == EntryKind::HandshakeDone) out.push_back(entry.detail);
    }
    return out;
  }

  static void expect_pong(const Attempt& attempt) {
    ASSERT_TRUE(attempt.answer) << attempt.answer.error();
    EXPECT_EQ(to_text(*attempt.answer), "<iq id=\"ping-1\" type=\"result\"/>");
  }
};

TEST_F(E2eHandshakeTest, FullHandshakeVerifiesTheChainAndStanzasFlowBothWays) {
  const auto first = attempt();
  ASSERT_TRUE(first.handshake) << first.handshake.error();
  EXPECT_EQ(first.handshake->pattern, "XX");
  ASSERT_TRUE(first.handshake->cert);
  EXPECT_EQ(first.handshake->cert->leaf_key, service_->static_public_key());
  EXPECT_EQ(first.handshake->cert->intermediate_key, service_->cert_authority().intermediate_public_key());
  expect_pong(first);
  EXPECT_EQ(handshakes(), (std::vector<std::string>{"XX login 15551230001:3"}));
  ASSERT_EQ(service_->journal().received().size(), 1u);
}

TEST_F(E2eHandshakeTest, ResumedHandshakeUsesTheRememberedKey) {
  const auto first = attempt();
  ASSERT_TRUE(first.handshake && first.handshake->cert) << first.handshake.error();
  const auto resumed = attempt(first.handshake->cert->leaf_key);
  ASSERT_TRUE(resumed.handshake) << resumed.handshake.error();
  EXPECT_EQ(resumed.handshake->pattern, "IK");
  EXPECT_FALSE(resumed.handshake->cert);
  expect_pong(resumed);
  EXPECT_EQ(handshakes(), (std::vector<std::string>{"XX login 15551230001:3", "IK login 15551230001:3"}));
}

TEST_F(E2eHandshakeTest, ResumedAttemptFallsBackWhenTheServiceKeyChanged) {
  const auto first = attempt();
  ASSERT_TRUE(first.handshake && first.handshake->cert) << first.handshake.error();
  const auto old_key = first.handshake->cert->leaf_key;
  service_->rotate_static_key();
  ASSERT_NE(service_->static_public_key(), old_key);

  const auto fallback = attempt(old_key);
  ASSERT_TRUE(fallback.handshake) << fallback.handshake.error();
  EXPECT_EQ(fallback.handshake->pattern, "XXfallback");
  ASSERT_TRUE(fallback.handshake->cert);
  EXPECT_EQ(fallback.handshake->cert->leaf_key, service_->static_public_key());
  expect_pong(fallback);

  // The new key resumes again.
  const auto resumed = attempt(fallback.handshake->cert->leaf_key);
  ASSERT_TRUE(resumed.handshake) << resumed.handshake.error();
  EXPECT_EQ(resumed.handshake->pattern, "IK");
  EXPECT_EQ(handshakes(), (std::vector<std::string>{"XX login 15551230001:3", "XXfallback login 15551230001:3",
                                                    "IK login 15551230001:3"}));
}

TEST_F(E2eHandshakeTest, ClientThatTrustsAnotherRootRefusesTheChain) {
  auto other_root = anchor();
  other_root.root_key[0] ^= 0x01;
  const auto refused =
      run(connect_and_ping(service_.get(), client_keys_, login_payload(), other_root, &clock_, std::nullopt));
  ASSERT_FALSE(refused.handshake);
  EXPECT_NE(refused.handshake.error().find("intermediate signature failed XEdDSA verify"), std::string::npos)
      << refused.handshake.error();
  EXPECT_TRUE(handshakes().empty());
}

// [SECTION] Certificate faults

struct FaultCase {
  CertFault fault;
  /// Part of the client's error text.
  std::string text;
};

void PrintTo(const FaultCase& fault_case, std::ostream* out) {
  *out << to_string(fault_case.fault);
}

std::vector<FaultCase> fault_cases() {
  // Windows of the valid chain open an hour before the service's time and
  // close a year after it; the faults move them far out of the client's
  // tolerance.
  return {
      {CertFault::MissingIntermediate, "Missing intermediate cert"},
      {CertFault::MissingLeaf, "Missing leaf cert"},
      {CertFault::MissingIntermediateDetails, "Missing intermediate details"},
      {CertFault::UndecodableIntermediateDetails, "Protobuf decoding error"},
      {CertFault::WrongIntermediateIssuerSerial, "Unexpected intermediate issuer serial: got 1, expected 0"},
      {CertFault::MissingIntermediateKey, "Intermediate details missing key"},
      {CertFault::LongIntermediateKey, "Intermediate details key is not 32 bytes"},
      {CertFault::MissingIntermediateSignature, "Missing intermediate signature"},
      {CertFault::TruncatedIntermediateSignature, "intermediate signature failed XEdDSA verify"},
      {CertFault::IntermediateSignedByWrongKey, "intermediate signature failed XEdDSA verify"},
      {CertFault::CorruptedIntermediateSignature, "intermediate signature failed XEdDSA verify"},
      {CertFault::MissingLeafDetails, "Missing leaf details"},
      {CertFault::UndecodableLeafDetails, "Protobuf decoding error"},
      {CertFault::LeafIssuerSerialMismatch, "Leaf issuer serial mismatch: got Some(43), expected Some(42)"},
      {CertFault::LeafKeyMismatch, "Cert key does not match decrypted static key"},
      {CertFault::MissingLeafSignature, "Missing leaf signature"},
      {CertFault::LeafSignedByWrongKey, "leaf signature failed XEdDSA verify"},
      {CertFault::ExpiredLeaf, "Leaf cert has expired (not after 2000"},
      {CertFault::ExpiredIntermediate, "Intermediate cert has expired (not after 2000"},
      {CertFault::LeafNotYetValid, "Leaf cert is not valid yet (not before 4000000000"},
  };
}

class E2eCertFaultTest : public ServiceFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(E2eCertFaultTest, FullHandshakeRefusesTheFaultyChainWithItsText) {
  start_service({.seed = "e2e-cert-faults"});
  service_->set_cert_fault(GetParam().fault);
  const auto refused =
      run(connect_and_ping(service_.get(), client_keys_, login_payload(), anchor(), &clock_, std::nullopt));
  ASSERT_FALSE(refused.handshake) << "the client accepted a chain with " << to_string(GetParam().fault);
  EXPECT_NE(refused.handshake.error().find("Server certificate verification failed"), std::string::npos)
      << refused.handshake.error();
  EXPECT_NE(refused.handshake.error().find(GetParam().text), std::string::npos) << refused.handshake.error();
  for (const auto& entry : service_->journal().entries()) EXPECT_NE(entry.kind, EntryKind::HandshakeDone);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, E2eCertFaultTest, ::testing::ValuesIn(fault_cases()),
                         [](const auto& param_info) { return std::string(to_string(param_info.param.fault)); });

TEST(E2eCertFaultTableTest, CoversEveryFaultTheServiceOffers) {
  std::vector<CertFault> covered;
  for (const auto& fault_case : fault_cases()) covered.push_back(fault_case.fault);
  EXPECT_EQ(covered, all_cert_faults());
}

// [SECTION] TLS

class E2eTlsTest : public ServiceFixture {};

TEST_F(E2eTlsTest, FullHandshakeOverWssWithTheServicesAuthorityAsExtraAnchor) {
  start_service({.tls = true, .seed = "e2e-tls"});
  service_->rules().when(Match::iq("get").child(Match::tag("ping")), Script().reply(stanzas::iq_result()));
  ASSERT_EQ(service_->chat_url().rfind("wss://127.0.0.1:", 0), 0u) << service_->chat_url();
  const auto done =
      run(connect_and_ping(service_.get(), client_keys_, login_payload(), anchor(), &clock_, std::nullopt));
  ASSERT_TRUE(done.handshake) << done.handshake.error();
  EXPECT_EQ(done.handshake->pattern, "XX");
  ASSERT_TRUE(done.answer) << done.answer.error();
  EXPECT_EQ(attr_of(*done.answer, "id"), "ping-1");
}

Task<std::expected<std::unique_ptr<WireClient>, std::string>> connect_untrusting(std::string url) {
  co_return co_await WireClient::connect(std::move(url), std::nullopt);
}

TEST_F(E2eTlsTest, ClientWithoutTheExtraAnchorRefusesTheServicesCertificate) {
  start_service({.tls = true, .seed = "e2e-tls"});
  const auto refused = run(connect_untrusting(service_->chat_url()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate verify failed"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace testkit::localservice::e2e
