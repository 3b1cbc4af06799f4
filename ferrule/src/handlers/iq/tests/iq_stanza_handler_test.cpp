// The <iq> handler: pings answered, pair-device acknowledged with its QR
// codes shown in turn, other requests only logged.
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/handlers/iq/pair_device.h"
#include "ferrule/src/handlers/iq/tests/pair_success_fixture.h"
#include "testkit/localservice/pairing_stanzas.h"
#include "testkit/localservice/qr_text.h"
#include "testkit/localservice/stanza_match.h"

namespace ferrule::handlers::iq::test {
namespace {

namespace localservice = testkit::localservice;
using namespace std::chrono_literals;

class IqHandlerTest : public PairingHandlerFixture {};

TEST_F(IqHandlerTest, PingsAreRecognisedByTypeChildAndNamespace) {
  struct PingCase {
    Node iq;
    bool ping;
  };
  const std::vector<PingCase> cases = {
      {NodeBuilder("iq").attr("type", "get").attr("xmlns", "urn:xmpp:ping").build(), true},
      {NodeBuilder("iq").children({NodeBuilder("ping").build()}).build(), true},
      {NodeBuilder("iq").attr("type", "set").children({NodeBuilder("ping").build()}).build(), false},
      {NodeBuilder("iq").attr("type", "get").attr("xmlns", "w:p").build(), false},
      {NodeBuilder("iq").attr("type", "result").children({NodeBuilder("ping").build()}).build(), false},
      {NodeBuilder("iq").attr("type", "get").children({NodeBuilder("ping").build()}).build(), true},
      {NodeBuilder("iq").attr("xmlns", "urn:xmpp:ping").build(), true},
      {NodeBuilder("iq").attr("type", "get").build(), false},
      {NodeBuilder("iq").attr("type", "get").attr("xmlns", "urn:xmpp:ping").bytes({1, 2}).build(), true},
      {NodeBuilder("iq").attr("type", "get").children({NodeBuilder("query").build()}).build(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ping(c.iq), c.ping) << localservice::to_text(c.iq);
}

TEST_F(IqHandlerTest, APingIsAnsweredWithItsIdOrWithoutOne) {
  receive(NodeBuilder("iq").attr("from", "u.zaravuzu.net").attr("type", "get").attr("id", "p-1")
              .attr("xmlns", "urn:xmpp:ping").build());
  receive(NodeBuilder("iq").attr("from", "u.zaravuzu.net").attr("type", "get").attr("xmlns", "urn:xmpp:ping").build());
  ASSERT_EQ(sink_->written.size(), 2U);
  EXPECT_EQ(localservice::to_text(sink_->written[0]), "<iq to=\"u.zaravuzu.net\" type=\"result\" id=\"p-1\"/>");
  EXPECT_EQ(localservice::to_text(sink_->written[1]), "<iq to=\"u.zaravuzu.net\" type=\"result\"/>");
}

Node pair_device(std::vector<localservice::Bytes> refs, std::string from = "u.zaravuzu.net") {
  std::vector<Node> children;
  for (auto& ref : refs) children.push_back(NodeBuilder("ref").bytes(std::move(ref)).build());
  return NodeBuilder("iq")
      .attr("from", from)
      .attr("type", "set")
      .attr("id", "pd-1")
      .attr("xmlns", "md")
      .children({NodeBuilder("pair-device").children(std::move(children)).build()})
      .build();
}

localservice::Bytes text_bytes(std::string_view text) { return localservice::Bytes(text.begin(), text.end()); }

TEST_F(IqHandlerTest, PairDeviceIsAcknowledgedAndItsCodesAreShownInTurn) {
  receive(pair_device({text_bytes("2@first"), localservice::Bytes{0xC3, 0x28}, text_bytes("2@second")}));
  ASSERT_GE(sink_->written.size(), 1U);
  EXPECT_EQ(localservice::to_text(sink_->written.front()), "<iq to=\"u.zaravuzu.net\" id=\"pd-1\" type=\"result\"/>");
  settle();
  auto codes = events_->all<ferrule::events::QrCodeIssued>();
  ASSERT_EQ(codes.size(), 1U);
  const auto first = localservice::parse_qr_text(codes[0].code);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->ref, "2@first");
  EXPECT_EQ(first->noise_key, device()->noise_key.public_key);
  EXPECT_EQ(first->identity_key, device()->identity_key.public_key);
  EXPECT_EQ(first->adv_secret, device()->adv_secret_key.bytes);
  EXPECT_EQ(codes[0].remaining_ms, 60'000U);

  advance(61s);
  codes = events_->all<ferrule::events::QrCodeIssued>();
  ASSERT_EQ(codes.size(), 2U) << "the reference that is no UTF-8 is left out";
  EXPECT_EQ(localservice::parse_qr_text(codes[1].code)->ref, "2@second");

  // pair-success stops the rotation: no code follows the second.
  wait(ferrule::pair::stop_qr_rotation(client_->qr_rotation_slot()));
  advance(25s);
  EXPECT_EQ(events_->all<ferrule::events::QrCodeIssued>().size(), 2U);
  EXPECT_TRUE(events_->all<ferrule::events::QrCodesExpired>().empty());
}

TEST_F(IqHandlerTest, ASecondPairDeviceEndsTheFirstRotation) {
  receive(pair_device({text_bytes("2@a1"), text_bytes("2@a2")}));
  receive(pair_device({text_bytes("2@b1"), text_bytes("2@b2")}));
  settle();
  advance(61s);
  std::vector<std::string> refs;
  for (const auto& code : events_->all<ferrule::events::QrCodeIssued>()) {
    refs.push_back(localservice::parse_qr_text(code.code)->ref);
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"2@a1", "2@b1", "2@b2"})) << "the first rotation never shows 2@a2";
}

TEST_F(IqHandlerTest, PairingRequestsFromElsewhereAndOtherIqsAreOnlyLogged) {
  ferrule::client::test::DebugLogCapture log("ferrule::handlers::iq");
  receive(pair_device({text_bytes("2@x")}, "15551230001@u.zaravuzu.net"));
  receive(NodeBuilder("iq").attr("from", "u.zaravuzu.net").attr("type", "result").attr("id", "late-1").build());
  settle();
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_TRUE(events_->all<ferrule::events::QrCodeIssued>().empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[0].find("Received unhandled IQ: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("15551230001"), std::string::npos) << "logged redacted: " << lines[0];
  EXPECT_NE(lines[1].find("Received late IQ response (waiter already removed): "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace ferrule::handlers::iq::test
