// The phone's pairing rules, fired straight from a rule book: what each
// stanza of the companion gets, what is refused and recorded, and the
// reference and code lifetimes on a manual clock.
#include "testkit/localservice/pairing_rules.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/test_companion.h"

namespace testkit::localservice {
namespace {

using e2e::TestCompanion;
using ferrule::ferrobase::binary::NodeBuilder;
using namespace std::chrono_literals;
namespace ps = pairing_stanzas;

/// Why the phone refused, or "(accepted)".
template <class T>
std::string verdict(const std::expected<T, PhoneError>& result) {
  return result ? std::string("(accepted)") : result.error().message();
}

/// What a script did with a stanza.
struct Outcome {
  bool fired = false;
  std::vector<Node> sent;
  bool ends_connection = false;
};

Outcome run_script(const Script& script, const ReplyContext& context) {
  Outcome outcome{.fired = true};
  for (const auto& step : script.steps()) {
    if (const auto* reply = std::get_if<step::Reply>(&step)) {
      for (auto& node : reply->build(context)) outcome.sent.push_back(std::move(node));
    }
    if (std::holds_alternative<step::Drop>(step) || std::holds_alternative<step::Close>(step)) {
      outcome.ends_connection = true;
    }
  }
  return outcome;
}

Node device_sign(std::string id, std::string key_index, Bytes content) {
  return NodeBuilder("iq")
      .attr("id", id)
      .attr("type", "result")
      .children({NodeBuilder("pair-device-sign")
                     .children({NodeBuilder("device-identity").attr("key-index", key_index).bytes(std::move(content)).build()})
                     .build()})
      .build();
}

class PairingRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    phone_.install(rules_);
    registration_.is_registration = true;
    registration_.noise_key = companion_.noise_public();
    registration_.identity_key.assign(companion_.identity_public().begin(), companion_.identity_public().end());
  }

  /// Runs what the newest matching rule does with `stanza` on connection 1.
  Outcome fire(const Node& stanza, const ClientLogin* login = nullptr) {
    const auto script = rules_.fire(stanza);
    if (!script) return {};
    return run_script(*script, ReplyContext{&stanza, login != nullptr ? login : &registration_, 1});
  }

  /// The registration's pair-device.
  Node register_companion() {
    const auto sent = phone_.login_responder(nullptr)(ReplyContext{nullptr, &registration_, 1});
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Node() : sent[0];
  }

  /// Scans ref `index` and runs the pushed script: the pair-success.
  Node scan_and_push(std::size_t index) {
    auto script = phone_.scan(companion_.qr_text(phone_.current_refs().at(index)));
    EXPECT_TRUE(script) << script.error().message();
    if (!script) return {};
    const auto outcome = run_script(*script, ReplyContext{nullptr, &registration_, 1});
    EXPECT_EQ(outcome.sent.size(), 1u);
    return outcome.sent.empty() ? Node() : outcome.sent[0];
  }

  [[nodiscard]] std::string last_refusal() const {
    for (auto it = journal_.entries().rbegin(); it != journal_.entries().rend(); ++it) {
      if (it->kind == EntryKind::Refused) return it->detail;
    }
    return "(no refusal)";
  }
  [[nodiscard]] std::size_t refusals() const {
    std::size_t count = 0;
    for (const auto& entry : journal_.entries()) count += entry.kind == EntryKind::Refused ? 1 : 0;
    return count;
  }

  ferrule::ferrobase::support::ManualClock clock_;
  Journal journal_;
  RuleBook rules_;
  PairingPhone phone_{KeySource::from_seed("pairing-rules-test"), {}, clock_, journal_};
  TestCompanion companion_{KeySource::from_seed("pairing-rules-companion")};
  ClientLogin registration_;
};

TEST_F(PairingRulesTest, RegistrationGetsPairDeviceWhoseAcknowledgementIsTakenOnce) {
  const auto pair_device = register_companion();
  EXPECT_EQ(attr_of(pair_device, "type"), "set");
  const auto* device = ps::child_of(pair_device, "pair-device");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->children()->size(), 6u);
  EXPECT_EQ(phone_.current_refs().size(), 6u);

  const auto ack = TestCompanion::acknowledge(pair_device);
  const auto first = fire(ack);
  EXPECT_TRUE(first.fired);
  EXPECT_TRUE(first.sent.empty());
  EXPECT_FALSE(first.ends_connection);
  EXPECT_EQ(refusals(), 0u);

  const auto again = fire(ack);
  EXPECT_TRUE(again.ends_connection);
  EXPECT_EQ(last_refusal(), "an iq result answers id \"" + attr_of(pair_device, "id").value() +
                                "\", which is no request of the service awaiting an answer");
}

TEST_F(PairingRulesTest, EachRefIsAcceptedOnlyWhileItIsOnShow) {
  register_companion();
  struct Case {
    std::chrono::seconds at;
    std::size_t ref;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {0s, 0, ""},
      {59s, 0, ""},
      {59s, 1, "the QR code's reference is not on show yet"},
      {60s, 0, "the QR code has expired"},
      {60s, 1, ""},
      {79s, 1, ""},
      {80s, 1, "the QR code has expired"},
      {80s, 2, ""},
      {159s, 5, ""},
      {160s, 5, "the QR code has expired"},
  };
  auto elapsed = 0s;
  for (const auto& c : cases) {
    clock_.advance(c.at - elapsed);
    elapsed = c.at;
    const auto scanned = phone_.scan(companion_.qr_text(phone_.current_refs().at(c.ref)));
    if (c.refusal.empty()) {
      EXPECT_TRUE(scanned) << "ref " << c.ref << " at " << c.at.count() << " s: " << scanned.error().message();
    } else {
      ASSERT_FALSE(scanned) << "ref " << c.ref << " at " << c.at.count() << " s";
      EXPECT_EQ(scanned.error().message(), c.refusal);
    }
  }
}

TEST_F(PairingRulesTest, ScanRefusesCodesThatAreNotTheRegisteringCompanions) {
  register_companion();
  const TestCompanion stranger(KeySource::from_seed("stranger"));
  const auto ref = phone_.current_refs().at(0);
  EXPECT_EQ(verdict(phone_.scan(stranger.qr_text(ref))),
            "the QR code names a noise key other than its connection's");
  registration_.noise_key = stranger.noise_public();
  register_companion();
  EXPECT_EQ(verdict(phone_.scan(stranger.qr_text(phone_.current_refs().at(0)))),
            "the QR code names an identity key other than its registration's");
  EXPECT_EQ(verdict(phone_.scan(companion_.qr_text("2@never-handed-out"))),
            "the QR code's reference is not one the service handed out");
  EXPECT_EQ(verdict(phone_.scan("hello")), "not a linking QR code: fewer than five comma-separated fields");
}

TEST_F(PairingRulesTest, GoodCountersignatureRestartsTheStreamAndTheDeviceLogsInWithItsKeyOnly) {
  register_companion();
  const auto pair_success = scan_and_push(0);
  const auto answer = companion_.answer_pair_success(pair_success);
  ASSERT_TRUE(answer) << answer.error();
  const auto done = fire(*answer);
  ASSERT_EQ(done.sent.size(), 1u);
  EXPECT_EQ(to_text(done.sent[0]), "<stream:error code=\"515\"/>");
  EXPECT_TRUE(done.ends_connection);
  EXPECT_EQ(refusals(), 0u);
  ASSERT_EQ(phone_.paired_devices().size(), 1u);
  const auto paired = phone_.paired_devices()[0];
  EXPECT_EQ(paired.device, 1u);
  EXPECT_EQ(paired.noise_key, companion_.noise_public());
  EXPECT_TRUE(phone_.fake_phone().check_device_signature(paired.signed_identity, companion_.identity_public()));

  const auto login = phone_.login_responder([](const ReplyContext&) {
    return std::vector<Node>{NodeBuilder("others").build()};
  });
  ClientLogin linked;
  linked.phone_number = 15551230001;
  linked.device = 1;
  linked.noise_key = companion_.noise_public();
  const auto accepted = login(ReplyContext{nullptr, &linked, 2});
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].tag.view(), "success");
  EXPECT_EQ(attr_of(accepted[0], "lid"), "100000000000001:1@lid");
  linked.noise_key = KeySource::from_seed("impostor").secret("noise");
  EXPECT_EQ(to_text(login(ReplyContext{nullptr, &linked, 3}).at(0)), "<failure reason=\"401\"/>");
  linked.device = 2;
  EXPECT_EQ(to_text(login(ReplyContext{nullptr, &linked, 4}).at(0)), "<others/>");
}

TEST_F(PairingRulesTest, BadDeviceSignsAreRefusedWithTheirReasonAndTheGoodOneStillCounts) {
  register_companion();
  const auto pair_success = scan_and_push(0);
  const auto id = attr_of(pair_success, "id").value();
  const auto answer = companion_.answer_pair_success(pair_success);
  ASSERT_TRUE(answer) << answer.error();
  const auto good = ps::read_device_sign(*answer).value();
  auto tampered = good.signed_identity;
  tampered[tampered.size() - 3] ^= 0x01;  // inside the device signature, the last field

  // Countersigned properly, but over details the account never signed.
  const auto edited = companion_.answer_pair_success(pair_success, [](std::string details) { return details + "\x20\x01"; });
  ASSERT_TRUE(edited) << edited.error();

  struct Case {
    Node answer;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {*edited, "pair-device-sign: the account's part of the identity was changed"},
      {device_sign("other-id", "1", good.signed_identity),
       "pair-device-sign answers id \"other-id\", which is no pair-success awaiting an answer"},
      {device_sign(id, "9", good.signed_identity), "pair-device-sign names key-index 9, the pair-success gave 1"},
      {device_sign(id, "1", tampered), "pair-device-sign: the device signature does not verify"},
      {device_sign(id, "1", Bytes{0xFF, 0xFF}), "pair-device-sign: the signed identity does not decode"},
      {NodeBuilder("iq").attr("id", id).attr("type", "result").children({NodeBuilder("pair-device-sign").build()}).build(),
       "<pair-device-sign> holds no <device-identity>"},
      {NodeBuilder("iq").attr("id", id).attr("type", "set").children({NodeBuilder("pair-device-sign").build()}).build(),
       "the answer is not of type result"},
  };
  for (const auto& c : cases) {
    const auto outcome = fire(c.answer);
    EXPECT_TRUE(outcome.ends_connection) << c.reason;
    EXPECT_TRUE(outcome.sent.empty()) << c.reason;
    EXPECT_EQ(last_refusal(), c.reason);
  }
  EXPECT_TRUE(phone_.paired_devices().empty());
  EXPECT_EQ(fire(*answer).sent.size(), 1u) << "the refusals left the pair-success pending";
  EXPECT_EQ(phone_.paired_devices().size(), 1u);
}

TEST_F(PairingRulesTest, ErrorAnswerToPairSuccessIsNotedAndEndsThePairing) {
  register_companion();
  const auto pair_success = scan_and_push(0);
  const auto id = attr_of(pair_success, "id").value();
  const auto error = stanzas::error_for(NodeBuilder("iq").attr("id", id).build(), 401, "hmac-mismatch");
  const auto outcome = fire(error);
  EXPECT_TRUE(outcome.fired);
  EXPECT_FALSE(outcome.ends_connection);
  ASSERT_FALSE(phone_.failures().empty());
  EXPECT_EQ(phone_.failures().back(),
            "the companion answered " + id + " with the error <error code=\"401\" text=\"hmac-mismatch\"/>");
  const auto late = companion_.answer_pair_success(pair_success);
  ASSERT_TRUE(late);
  EXPECT_TRUE(fire(*late).ends_connection);
  EXPECT_TRUE(phone_.paired_devices().empty());
}

// [SECTION] Pairing by code.

class PairingByCodeTest : public PairingRulesTest {
 protected:
  /// Sends companion_hello for `code`; the pairing ref it got.
  Bytes ask_for_code(std::string_view code) {
    const auto answer = fire(companion_.companion_hello("hello-1", 15551230001, code));
    EXPECT_EQ(answer.sent.size(), 1u);
    if (answer.sent.empty()) return {};
    EXPECT_EQ(attr_of(answer.sent[0], "type"), "result") << to_text(answer.sent[0]);
    return e2e::pairing_ref_of(answer.sent[0]).value_or(Bytes{});
  }

  /// Enters `code` on the phone and runs the pushed script.
  Node enter(std::string_view code) {
    auto script = phone_.enter_code(code);
    EXPECT_TRUE(script) << script.error().message();
    if (!script) return {};
    const auto outcome = run_script(*script, ReplyContext{nullptr, &registration_, 1});
    return outcome.sent.empty() ? Node() : outcome.sent[0];
  }
};

TEST_F(PairingByCodeTest, RightCodeLeadsToPairSuccessKeyedWithTheDerivedSecret) {
  const auto ref = ask_for_code("ABCD2345");
  ASSERT_FALSE(ref.empty());
  const auto notification = enter("abcd2345");
  EXPECT_EQ(attr_of(notification, "type"), "link_code_companion_reg");
  EXPECT_EQ(*ps::child_bytes(*ps::child_of(notification, "link_code_companion_reg"), "link_code_pairing_ref"), ref);
  const auto finish = companion_.companion_finish("finish-1", 15551230001, notification, "ABCD2345");
  ASSERT_TRUE(finish) << finish.error();
  const auto answered = fire(*finish);
  ASSERT_EQ(answered.sent.size(), 2u) << phone_.failures().size();
  EXPECT_EQ(to_text(answered.sent[0]), "<iq id=\"finish-1\" type=\"result\" from=\"u.zaravuzu.net\"/>");
  const auto signed_answer = companion_.answer_pair_success(answered.sent[1]);
  ASSERT_TRUE(signed_answer) << signed_answer.error();
  EXPECT_EQ(to_text(fire(*signed_answer).sent.at(0)), "<stream:error code=\"515\"/>");
  EXPECT_EQ(phone_.paired_devices().size(), 1u);
}

TEST_F(PairingByCodeTest, WrongCodeLeavesTheBundleClosedAndSendsNoPairSuccess) {
  ask_for_code("ABCD2345");
  const auto notification = enter("ABCD2346");
  const auto finish = companion_.companion_finish("finish-1", 15551230001, notification, "ABCD2345");
  ASSERT_TRUE(finish) << finish.error();
  const auto answered = fire(*finish);
  ASSERT_EQ(answered.sent.size(), 1u);
  EXPECT_EQ(attr_of(answered.sent[0], "type"), "result");
  ASSERT_FALSE(phone_.failures().empty());
  EXPECT_EQ(phone_.failures().back(), "companion_finish: the key bundle does not open (wrong code?)");
}

TEST_F(PairingByCodeTest, CodeIsGoodForThreeMinutesAfterTheRequest) {
  EXPECT_EQ(verdict(phone_.enter_code("ABCD2345")), "no companion asked for a code");
  ask_for_code("ABCD2345");
  clock_.advance(kPairCodeLifetime);
  EXPECT_TRUE(phone_.enter_code("ABCD2345")) << "accepted at the last moment";
  ask_for_code("ABCD2345");
  clock_.advance(kPairCodeLifetime + 1ns);
  EXPECT_EQ(verdict(phone_.enter_code("ABCD2345")), "the code has expired");
  for (const auto* typed : {"ABCD234", "ABCD234O", "ABCD23456"}) {
    EXPECT_EQ(verdict(phone_.enter_code(typed)), "\"" + std::string(typed) + "\" is not a pairing code");
  }
}

TEST_F(PairingByCodeTest, CodeRequestsAreAnsweredWithErrorsWhenWrong) {
  const auto unknown = fire(companion_.companion_hello("h-1", 15550000000, "ABCD2345"));
  EXPECT_EQ(to_text(unknown.sent.at(0)),
            "<iq id=\"h-1\" type=\"error\" from=\"u.zaravuzu.net\"><error code=\"404\" text=\"item-not-found\"/></iq>");
  ClientLogin other = registration_;
  other.noise_key = KeySource::from_seed("other").secret("noise");
  const auto hello = companion_.companion_hello("h-2", 15551230001, "ABCD2345");
  const auto wrong_key = fire(hello, &other);
  EXPECT_EQ(attr_of(*ps::child_of(wrong_key.sent.at(0), "error"), "code"), "400");
  EXPECT_EQ(phone_.failures().back(), "companion_hello names a server auth key other than its connection's noise key");
  EXPECT_FALSE(wrong_key.ends_connection);

  ask_for_code("ABCD2345");
  const auto notification =
      ps::primary_hello("n", Bytes{'x'}, Bytes(80, 0), KeySource::from_seed("p").dh_pair("primary").public_key, 0);
  const auto stray = companion_.companion_finish("f-1", 15551230001, notification, "ABCD2345");
  ASSERT_TRUE(stray);
  EXPECT_EQ(attr_of(*ps::child_of(fire(*stray).sent.at(0), "error"), "code"), "404");
}

}  // namespace
}  // namespace testkit::localservice
