// Tests of frame decoding and the decisions taken for one stanza: where it
// is processed, which stanzas interceptors never see, the status broadcast
// sender, which stanzas need a transport ack, the offline count, and the
// redacted log form.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "ferrule/src/client/node_io/redacted_stanza.h"
#include "ferrule/src/client/node_io/stanza_rules.h"
#include "ferrule/src/client/tests/message_loop_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using node_io::LoopChoiceInputs;

Node dispatch_stanza(std::string_view tag, std::vector<std::pair<std::string_view, std::string_view>> attrs = {}) {
  using ferrule::ferrobase::binary::CompactText;
  Node node{CompactText(tag)};
  for (const auto& [key, value] : attrs) node.attrs.push_back(CompactText(key), CompactText(value));
  return node;
}

// [SECTION] dispatch choice

struct LoopCase {
  const char* name;
  Node node;
  LoopChoiceInputs inputs;
  bool on_loop;
};

class HandleOnLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(HandleOnLoopTest, DecidesWhereTheStanzaIsProcessed) {
  EXPECT_EQ(node_io::handle_on_loop(GetParam().node, GetParam().inputs), GetParam().on_loop);
}

const LoopChoiceInputs kQuiet{};
const LoopChoiceInputs kRaw{.raw_stanza_listeners = true};
const LoopChoiceInputs kAckWanted{.ack_event_wanted = true};
const LoopChoiceInputs kReceiptWanted{.receipt_event_wanted = true};
const LoopChoiceInputs kDirect{.direct_acks = true};

INSTANTIATE_TEST_SUITE_P(
    Table, HandleOnLoopTest,
    ::testing::Values(LoopCase{"message", dispatch_stanza("message"), kRaw, true},
                      LoopCase{"ib", dispatch_stanza("ib"), kQuiet, true},
                      LoopCase{"success", dispatch_stanza("success"), kQuiet, true},
                      LoopCase{"failure", dispatch_stanza("failure"), kQuiet, true},
                      LoopCase{"stream_error", dispatch_stanza("stream:error"), kQuiet, true},
                      LoopCase{"ack_quiet", dispatch_stanza("ack"), kQuiet, true},
                      LoopCase{"ack_raw", dispatch_stanza("ack"), kRaw, false},
                      LoopCase{"ack_subscribed", dispatch_stanza("ack"), kAckWanted, false},
                      LoopCase{"receipt_quiet", dispatch_stanza("receipt"), kQuiet, true},
                      LoopCase{"receipt_direct_acks", dispatch_stanza("receipt"), kDirect, false},
                      LoopCase{"receipt_subscribed", dispatch_stanza("receipt"), kReceiptWanted, false},
                      LoopCase{"status_broadcast", dispatch_stanza("status", {{"from", "status@broadcast"}}), kQuiet, true},
                      LoopCase{"status_other", dispatch_stanza("status", {{"from", "1@u.zaravuzu.net"}}), kQuiet, false},
                      LoopCase{"notification", dispatch_stanza("notification"), kQuiet, false},
                      LoopCase{"iq", dispatch_stanza("iq"), kQuiet, false},
                      LoopCase{"call", dispatch_stanza("call"), kQuiet, false},
                      LoopCase{"presence", dispatch_stanza("presence"), kQuiet, false},
                      LoopCase{"xmlstreamend", dispatch_stanza("xmlstreamend"), kQuiet, false},
                      LoopCase{"unknown", dispatch_stanza("Message"), kQuiet, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(StanzaRulesTest, InterceptorsNeverSeeLoginAcksOrPings) {
  EXPECT_TRUE(node_io::bypasses_interceptors(dispatch_stanza("ack")));
  EXPECT_TRUE(node_io::bypasses_interceptors(dispatch_stanza("success")));
  EXPECT_TRUE(node_io::bypasses_interceptors(dispatch_stanza("failure")));
  EXPECT_TRUE(node_io::bypasses_interceptors(dispatch_stanza("stream:error")));
  const auto ping = NodeBuilder("iq").attr("type", "get").children({NodeBuilder("ping").build()}).build();
  EXPECT_TRUE(node_io::bypasses_interceptors(ping));
  const auto set_ping = NodeBuilder("iq").attr("type", "set").children({NodeBuilder("ping").build()}).build();
  EXPECT_FALSE(node_io::bypasses_interceptors(set_ping));
  EXPECT_FALSE(node_io::bypasses_interceptors(dispatch_stanza("iq", {{"type", "get"}})));
  EXPECT_FALSE(node_io::bypasses_interceptors(dispatch_stanza("notification")));
  EXPECT_FALSE(node_io::bypasses_interceptors(dispatch_stanza("whatever")));
}

TEST(StanzaRulesTest, StatusBroadcastSenderNeedsTheExactAddress) {
  EXPECT_TRUE(node_io::is_status_broadcast_sender(dispatch_stanza("message", {{"from", "status@broadcast"}})));
  EXPECT_FALSE(node_io::is_status_broadcast_sender(dispatch_stanza("message", {{"from", "status@u.zaravuzu.net"}})));
  EXPECT_FALSE(node_io::is_status_broadcast_sender(dispatch_stanza("message", {{"from", "other@broadcast"}})));
  EXPECT_FALSE(node_io::is_status_broadcast_sender(dispatch_stanza("message", {{"from", "not a jid@@"}})));
  EXPECT_FALSE(node_io::is_status_broadcast_sender(dispatch_stanza("message")));
}

struct AckRuleCase {
  const char* name;
  Node node;
  bool needs_ack;
};

class NeedsTransportAckTest : public ::testing::TestWithParam<AckRuleCase> {};

TEST_P(NeedsTransportAckTest, FollowsTheAckRule) {
  EXPECT_EQ(node_io::needs_transport_ack(GetParam().node), GetParam().needs_ack);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeedsTransportAckTest,
    ::testing::Values(
        AckRuleCase{"notification", dispatch_stanza("notification", {{"id", "1"}, {"from", "1@u.zaravuzu.net"}}), true},
        AckRuleCase{"receipt", dispatch_stanza("receipt", {{"id", "1"}, {"from", "1@u.zaravuzu.net"}}), true},
        AckRuleCase{"call", dispatch_stanza("call", {{"id", "1"}, {"from", "1@u.zaravuzu.net"}}), true},
        AckRuleCase{"no_id", dispatch_stanza("notification", {{"from", "1@u.zaravuzu.net"}}), false},
        AckRuleCase{"empty_id", dispatch_stanza("notification", {{"id", ""}, {"from", "1@u.zaravuzu.net"}}), false},
        AckRuleCase{"no_from", dispatch_stanza("receipt", {{"id", "1"}}), false},
        AckRuleCase{"plain_message", dispatch_stanza("message", {{"id", "1"}, {"from", "1@u.zaravuzu.net"}}), false},
        AckRuleCase{"status_message", dispatch_stanza("message", {{"id", "1"}, {"from", "status@broadcast"}}), true},
        AckRuleCase{"status_stanza", dispatch_stanza("status", {{"id", "1"}, {"from", "status@broadcast"}}), true},
        AckRuleCase{"presence", dispatch_stanza("presence", {{"id", "1"}, {"from", "1@u.zaravuzu.net"}}), false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(StanzaRulesTest, OfflineCountAcceptsOnlyPlainDecimals) {
  EXPECT_EQ(node_io::parse_offline_count("5"), 5U);
  EXPECT_EQ(node_io::parse_offline_count("+5"), 5U);
  EXPECT_EQ(node_io::parse_offline_count("18446744073709551615"), 18446744073709551615ULL);
  for (const char* bad : {"5a", "-5", "+", "", " 5", "18446744073709551616"}) {
    EXPECT_EQ(node_io::parse_offline_count(bad), 0U) << bad;
  }
  EXPECT_EQ(node_io::parse_offline_count(std::nullopt), 0U);
}

// [SECTION] the redacted form

TEST(RedactedStanzaTest, ShowsShapeAndIdentityButNoValues) {
  const auto node = NodeBuilder("iq")
                        .attr("id", "12.3-4")
                        .attr("type", "result")
                        .attr("from", "15551234567@u.zaravuzu.net")
                        .children({NodeBuilder("media_conn")
                                       .attr("auth", "TOKEN")
                                       .children({NodeBuilder("host").attr("hostname", "h.example").build()})
                                       .build(),
                                   NodeBuilder("blob").bytes({1, 2, 3}).build()})
                        .build();
  EXPECT_EQ(node_io::redacted_stanza(node),
            "<iq id=\"12.3-4\" type=\"result\" from=…><media_conn auth=…><host hostname=…/></media_conn>"
            "<blob>[3 bytes]</blob></iq>");
}

TEST(RedactedStanzaTest, OutputIsBoundedInDepthAndWidth) {
  std::vector<Node> many;
  for (int i = 0; i < 20; ++i) many.push_back(NodeBuilder("item").build());
  auto deep = NodeBuilder("d4").children({NodeBuilder("d5").build()}).build();
  for (const char* tag : {"d3", "d2", "d1"}) deep = NodeBuilder(tag).children({std::move(deep)}).build();
  const auto node = NodeBuilder("list").children(std::move(many)).build();
  const auto text = node_io::redacted_stanza(node);
  EXPECT_THAT(text, HasSubstr("[+12 children]"));
  EXPECT_EQ(node_io::redacted_stanza(deep), "<d1><d2><d3><d4>[1 children]</d4></d3></d2></d1>");
}

// [SECTION] frame decoding

class DecodeFrameTest : public MessageLoopFixture {
 protected:
  /// Seals `plaintext` as the next received frame's payload (no prefix).
  SharedBytes sealed(const noise::Bytes& plaintext) {
    auto sealed_bytes = cipher_->seal_copy(noise::make_nonce(next_counter_++), {}, plaintext);
    EXPECT_TRUE(sealed_bytes.has_value());
    return SharedBytes(std::move(*sealed_bytes));
  }
};

TEST_F(DecodeFrameTest, CompressedFrameIsInflatedAndDecoded) {
  const auto node = dispatch_stanza("ib", {{"id", "z1"}});
  auto plain = marshal(node);
  noise::Bytes body(plain.begin() + 1, plain.end());
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  noise::Bytes packed(size);
  ASSERT_EQ(compress(packed.data(), &size, body.data(), static_cast<uLong>(body.size())), Z_OK);
  packed.resize(size);
  packed.insert(packed.begin(), std::uint8_t{0x02});
  const auto decoded = client_->decode_frame(*socket_, sealed(packed));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, node);
}

TEST_F(DecodeFrameTest, BrokenFramesAreDroppedWithTheirLogLine) {
  testkit::support::LogCapture recv("Client/Recv");
  testkit::support::LogCapture node_io_log("ferrule::client::node_io");
  EXPECT_FALSE(client_->decode_frame(*socket_, SharedBytes(noise::Bytes(30, 1))));
  EXPECT_THAT(node_io_log.lines(), Contains(HasSubstr("error Failed to decrypt frame: ")));
  EXPECT_FALSE(client_->decode_frame(*socket_, sealed({0x02, 0xde, 0xad})));
  EXPECT_THAT(recv.lines(), Contains(HasSubstr("warning Failed to decompress frame: ")));
  EXPECT_FALSE(client_->decode_frame(*socket_, sealed({})));
  EXPECT_FALSE(client_->decode_frame(*socket_, sealed({0x00, 0xf8})));
  EXPECT_THAT(recv.lines(), Contains(HasSubstr("warning Failed to unmarshal node: ")));
  // The failures used no counter of their own: the next good frame decodes.
  EXPECT_TRUE(client_->decode_frame(*socket_, sealed(marshal(dispatch_stanza("ib")))));
}

}  // namespace
}  // namespace ferrule::client::test
