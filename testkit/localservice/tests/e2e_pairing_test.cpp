// End-to-end: a companion linked by the scripted phone over the project's
// own transport, Noise handshake and node codec, by QR code and by phone
// code, then logging in with its new identity; and the client faults the
// service refuses instead of hanging.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/pairing_rules.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/test_companion.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using namespace std::chrono_literals;
namespace ps = pairing_stanzas;

constexpr std::uint64_t kPhone = 15551230001;

Task<std::expected<std::unique_ptr<WireClient>, std::string>> connected(
    LocalService* service, ferrule::ferrobase::noise::NoiseKeyPair keys, ferrule::ferrobase::noise::Bytes payload,
    ferrule::ferrobase::noise::TrustAnchor anchor, const ferrule::ferrobase::support::Clock* clock) {
  auto client = co_await WireClient::connect(service->chat_url(), service->tls_ca_pem());
  if (!client) co_return std::unexpected(client.error());
  auto done = co_await (*client)->handshake_xx(keys, std::move(payload), anchor, clock);
  if (!done) co_return std::unexpected(done.error());
  co_return std::move(*client);
}

class E2ePairingTest : public ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-pairing"});
    phone_ = std::make_unique<PairingPhone>(KeySource::from_seed("e2e-pairing-phone"), PairingOptions{}, clock_,
                                            service_->journal());
    phone_->install(service_->rules());
    service_->rules().on_login(Script().reply(phone_->login_responder(
        [](const ReplyContext&) { return std::vector<Node>{stanzas::failure("401")}; })));
  }

  void TearDown() override {
    clients_.clear();
    ServiceFixture::TearDown();
  }

  /// A client of `companion` after its handshake with `payload`.
  WireClient* connect(const TestCompanion& companion, Bytes payload) {
    auto client = run(connected(service_.get(), companion.noise_keys(), std::move(payload), anchor(), &clock_));
    EXPECT_TRUE(client) << client.error();
    if (!client) return nullptr;
    wait_for_handshakes(++handshakes_);
    clients_.push_back(std::move(*client));
    return clients_.back().get();
  }

  /// Waits (with the journal's safety limit) until the service has sent a
  /// stanza matching `match` after the last one waited for, then reads the
  /// client's next stanza: a missing answer fails here instead of hanging.
  Node expect_from_service(WireClient* client, const Match& match) {
    const auto sent = run(service_->journal().wait_until(
        [match](const JournalEntry& entry) {
          return entry.kind == EntryKind::Sent && entry.stanza && match.matches(*entry.stanza);
        },
        "a sent " + match.describe(), next_sent_));
    EXPECT_TRUE(sent) << sent.error().message();
    if (!sent) return {};
    next_sent_ = sent->index + 1;
    auto received = run(client->receive_node());
    EXPECT_TRUE(received) << received.error();
    return received ? *received : Node();
  }

  void send(WireClient* client, Node node) {
    const auto sent = run(client->send_node(std::move(node)));
    ASSERT_TRUE(sent) << sent.error();
  }

  /// Waits for the refusal the client's stanza must cause and for the end
  /// of its connection; the refusal's reason.
  std::string expect_refusal(WireClient* client) {
    const auto refused = run(service_->journal().wait_for_kind(EntryKind::Refused));
    EXPECT_TRUE(refused) << refused.error().message();
    const auto closed = run(service_->journal().wait_for_kind(EntryKind::Closed, refused ? refused->index : 0));
    EXPECT_TRUE(closed) << closed.error().message();
    // Only a connection the service ended can be waited for safely.
    if (closed) {
      EXPECT_FALSE(run(client->wait_closed()).empty());
    }
    return refused ? refused->detail : std::string();
  }

  /// The countersigned answer to pair-success, then the stream restart.
  void finish_pairing(WireClient* client, const TestCompanion& companion, const Node& pair_success) {
    const auto answer = companion.answer_pair_success(pair_success);
    ASSERT_TRUE(answer) << answer.error();
    send(client, *answer);
    const auto restart = expect_from_service(client, Match::tag("stream:error"));
    EXPECT_EQ(to_text(restart), "<stream:error code=\"515\"/>");
    const auto closed = run(service_->journal().wait_until(
        [](const JournalEntry& entry) { return entry.kind == EntryKind::Closed; }, "the end of the pairing connection",
        next_sent_));
    ASSERT_TRUE(closed) << closed.error().message();
  }

  /// The linked device logs in with its new identity and is accepted.
  void expect_login_as_linked(const TestCompanion& companion, std::uint32_t device) {
    auto* linked = connect(companion, TestCompanion::login_payload(kPhone, device));
    ASSERT_NE(linked, nullptr);
    const auto success = expect_from_service(linked, Match::tag("success"));
    EXPECT_EQ(attr_of(success, "lid"), "100000000000001:" + std::to_string(device) + "@lid") << to_text(success);
  }

  std::unique_ptr<PairingPhone> phone_;
  std::vector<std::unique_ptr<WireClient>> clients_;
  std::size_t handshakes_ = 0;
  std::size_t next_sent_ = 0;
};

TEST_F(E2ePairingTest, QrCodePairingLinksTheCompanionWhichThenLogsInWithItsNewIdentity) {
  const TestCompanion companion(KeySource::from_seed("e2e-qr-companion"));
  auto* client = connect(companion, companion.registration_payload());
  ASSERT_NE(client, nullptr);
  const auto pair_device = expect_from_service(client, Match::iq("set").child(Match::tag("pair-device")));
  ASSERT_EQ(ps::child_of(pair_device, "pair-device")->children()->size(), 6u);
  send(client, TestCompanion::acknowledge(pair_device));
  ASSERT_TRUE(run(service_->journal().wait_for(Match::iq("result").attr("id", *attr_of(pair_device, "id")))));

  // The first code has run out: the client now shows the second one.
  clock_.advance(65s);
  const auto refs = phone_->current_refs();
  const auto stale = phone_->scan(companion.qr_text(refs[0]));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "the QR code has expired");
  auto scanned = phone_->scan(companion.qr_text(refs[1]));
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_TRUE(service_->push(std::move(*scanned)));

  const auto pair_success = expect_from_service(client, Match::iq("set").child(Match::tag("pair-success")));
  finish_pairing(client, companion, pair_success);
  ASSERT_EQ(phone_->paired_devices().size(), 1u);
  EXPECT_EQ(phone_->paired_devices()[0].noise_key, companion.noise_public());

  expect_login_as_linked(companion, 1);
  // Another key claiming the linked device is turned away.
  const TestCompanion impostor(KeySource::from_seed("e2e-impostor"));
  auto* other = connect(impostor, TestCompanion::login_payload(kPhone, 1));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(to_text(expect_from_service(other, Match::tag("failure"))), "<failure reason=\"401\"/>");
}

TEST_F(E2ePairingTest, PhoneCodePairingLinksTheCompanion) {
  TestCompanion companion(KeySource::from_seed("e2e-code-companion"));
  auto* client = connect(companion, companion.registration_payload());
  ASSERT_NE(client, nullptr);
  expect_from_service(client, Match::tag("iq").child(Match::tag("pair-device")));
  send(client, companion.companion_hello("hello-1", kPhone, "KLMN6789"));
  const auto answer = expect_from_service(client, Match::iq("result").attr("id", "hello-1"));
  ASSERT_TRUE(pairing_ref_of(answer)) << to_text(answer);

  auto typed = phone_->enter_code("KLMN6789");
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_TRUE(service_->push(std::move(*typed)));
  const auto notification = expect_from_service(client, Match::tag("notification"));
  const auto finish = companion.companion_finish("finish-1", kPhone, notification, "KLMN6789");
  ASSERT_TRUE(finish) << finish.error();
  send(client, *finish);
  const auto finished = expect_from_service(client, Match::iq("result").attr("id", "finish-1"));
  EXPECT_EQ(attr_of(finished, "type"), "result");
  const auto pair_success = expect_from_service(client, Match::iq("set").child(Match::tag("pair-success")));
  finish_pairing(client, companion, pair_success);
  expect_login_as_linked(companion, 1);
}

TEST_F(E2ePairingTest, WrongCodeOnThePhoneEndsWithoutPairSuccess) {
  TestCompanion companion(KeySource::from_seed("e2e-wrong-code"));
  auto* client = connect(companion, companion.registration_payload());
  ASSERT_NE(client, nullptr);
  expect_from_service(client, Match::tag("iq").child(Match::tag("pair-device")));
  send(client, companion.companion_hello("hello-1", kPhone, "KLMN6789"));
  expect_from_service(client, Match::iq("result").attr("id", "hello-1"));
  auto typed = phone_->enter_code("KLMN6788");
  ASSERT_TRUE(typed) << "a wrong code is not detected before the bundle";
  ASSERT_TRUE(service_->push(std::move(*typed)));
  const auto notification = expect_from_service(client, Match::tag("notification"));
  const auto finish = companion.companion_finish("finish-1", kPhone, notification, "KLMN6789");
  ASSERT_TRUE(finish) << finish.error();
  send(client, *finish);
  expect_from_service(client, Match::iq("result").attr("id", "finish-1"));
  // Scripts run in order: once the marker is sent, whatever the finish
  // caused has been sent too.
  ASSERT_TRUE(service_->push(Script().send(NodeBuilder("marker").build())));
  expect_from_service(client, Match::tag("marker"));
  for (const auto& entry : service_->journal().entries()) {
    EXPECT_FALSE(entry.kind == EntryKind::Sent && Match::tag("iq").child(Match::tag("pair-success")).matches(*entry.stanza))
        << entry.to_text();
  }
  ASSERT_FALSE(phone_->failures().empty());
  EXPECT_EQ(phone_->failures().back(), "companion_finish: the key bundle does not open (wrong code?)");
  EXPECT_TRUE(phone_->paired_devices().empty());
}

TEST_F(E2ePairingTest, ForgedCountersignatureIsRefusedAndTheConnectionDropped) {
  const TestCompanion companion(KeySource::from_seed("e2e-forged"));
  auto* client = connect(companion, companion.registration_payload());
  ASSERT_NE(client, nullptr);
  expect_from_service(client, Match::tag("iq").child(Match::tag("pair-device")));
  auto scanned = phone_->scan(companion.qr_text(phone_->current_refs()[0]));
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_TRUE(service_->push(std::move(*scanned)));
  const auto pair_success = expect_from_service(client, Match::iq("set").child(Match::tag("pair-success")));
  const auto answer = companion.answer_pair_success(pair_success);
  ASSERT_TRUE(answer) << answer.error();
  auto sign = ps::read_device_sign(*answer).value();
  sign.signed_identity[sign.signed_identity.size() - 5] ^= 0x10;
  send(client, NodeBuilder("iq")
                   .attr("id", sign.id)
                   .attr("type", "result")
                   .children({NodeBuilder("pair-device-sign")
                                  .children({NodeBuilder("device-identity")
                                                 .attr("key-index", std::to_string(sign.key_index))
                                                 .bytes(sign.signed_identity)
                                                 .build()})
                                  .build()})
                   .build());
  EXPECT_EQ(expect_refusal(client), "pair-device-sign: the device signature does not verify");
  EXPECT_TRUE(phone_->paired_devices().empty());
}

TEST_F(E2ePairingTest, AcknowledgementWithAWrongIdIsRefusedAndTheConnectionDropped) {
  const TestCompanion companion(KeySource::from_seed("e2e-wrong-id"));
  auto* client = connect(companion, companion.registration_payload());
  ASSERT_NE(client, nullptr);
  const auto pair_device = expect_from_service(client, Match::tag("iq").child(Match::tag("pair-device")));
  send(client, NodeBuilder("iq").attr("id", "not-" + *attr_of(pair_device, "id")).attr("type", "result").build());
  EXPECT_EQ(expect_refusal(client), "an iq result answers id \"not-" + *attr_of(pair_device, "id") +
                                        "\", which is no request of the service awaiting an answer");
}

}  // namespace
}  // namespace testkit::localservice::e2e
