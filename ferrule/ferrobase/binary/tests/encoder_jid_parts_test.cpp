// Received JIDs whose parts look like JIDs themselves: the encoder writes a
// JID's user and server as plain strings, so whatever the decoder accepted
// re-encodes into a frame it accepts again, with the same value.
#include "ferrule/ferrobase/binary/src/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/tests/node_printer.h"
#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::Wire;

struct Case {
  const char* name;
  Wire address;  // one JID item (format byte first)
};

// A receipt-like node: <preview id=ADDRESS> and the same address again as
// the node's content.
Wire node_with(const Wire& address) { return Wire().list(4).tok("preview").tok("id").append(address).append(address); }

std::vector<Case> odd_addresses() {
  const std::string interop = "interop";
  return {
      {"pair, user 1@lid", Wire().byte(wire::kJidPair).raw("1@lid").tok(jid::kUserServer)},
      {"pair, user 1:2@lid", Wire().byte(wire::kJidPair).raw("1:2@lid").tok("lid")},
      {"pair, user 5.1@hosted", Wire().byte(wire::kJidPair).raw("5.1@hosted").tok(jid::kGroupServer)},
      {"pair, user x_1@g", Wire().byte(wire::kJidPair).raw("x_1@" + std::string(jid::kGroupServer)).tok("lid")},
      {"pair, user @lid", Wire().byte(wire::kJidPair).raw("@lid").tok(jid::kUserServer)},
      {"pair, user 123@", Wire().byte(wire::kJidPair).raw("123@").tok("lid")},
      {"pair, empty user", Wire().byte(wire::kJidPair).byte(wire::kListEmpty).tok("lid")},
      {"pair, legacy server", Wire().byte(wire::kJidPair).raw("77").raw(jid::kLegacyUserServer)},
      {"ad, lid user 2@u", Wire().b({wire::kAdJid, 0x01, 0x03}).raw("2@" + std::string(jid::kUserServer))},
      {"ad, pn user 9:9@lid", Wire().b({wire::kAdJid, 0x00, 0x07}).raw("9:9@lid")},
      {"ad, hosted user 1@hosted.lid", Wire().b({wire::kAdJid, 0x80, 0x01}).raw("1@hosted.lid")},
      {"ad, hosted lid empty user", Wire().b({wire::kAdJid, 0x81, 0x02}).raw("")},
      {"interop, user 5:1@lid", Wire().byte(wire::kInteropJid).raw("5:1@lid").b({0x00, 0x01, 0x00, 0x07}).raw(interop)},
      {"interop, user 1@interop", Wire().byte(wire::kInteropJid).raw("1@interop").b({0x01, 0x00, 0xFF, 0xFF}).raw(interop)},
      {"msgr, user 1@msgr", Wire().byte(wire::kZizadurezJid).raw("1@msgr").b({0x00, 0x00}).tok("msgr")},
  };
}

TEST(EncoderJidParts, DecodedAddressesReEncodeToTheSameValue) {
  for (const Case& c : odd_addresses()) {
    SCOPED_TRACE(c.name);
    const Wire wire = node_with(c.address);
    const auto received = unmarshal_ref(wire.view());
    ASSERT_TRUE(received) << received.error();
    ASSERT_NE(received->attr("id"), nullptr);
    ASSERT_TRUE(received->attr("id")->is_jid());

    const Node echoed = received->to_owned();
    const auto frame = encoder::marshal(echoed);
    ASSERT_TRUE(frame) << frame.error();
    // The decoder refuses a JID nested in another, so decoding at all shows
    // that none was written.
    const auto again = unmarshal_ref(ByteView(*frame).subspan(1));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->tag, received->tag);
    ASSERT_EQ(again->attrs.size(), 1u);
    EXPECT_EQ(again->attrs[0], received->attrs[0]);
    // In content position a JID is delivered as its text form; written back
    // as plain text it reads back as the same text.
    EXPECT_EQ(again->content_string(), received->content_string());
  }
}

TEST(EncoderJidParts, JidValuesWithJidLikeUsersRoundTrip) {
  const std::vector<Jid> values = {
      {CompactText("1@lid"), JidServer::Pn, 0, 0, 0},
      {CompactText("1@lid"), JidServer::Lid, 0, 4, 0},
      {CompactText("3:1@" + std::string(jid::kUserServer)), JidServer::Hosted, 0, 9, 0},
      {CompactText("a@b"), JidServer::Group, 0, 0, 0},
      {CompactText("7@interop"), JidServer::Interop, 0, 2, 12},
      {CompactText("lid"), JidServer::Lid, 0, 0, 0},  // a token as the user
      {CompactText("123-456@g"), JidServer::Broadcast, 0, 0, 0},
  };
  for (const Jid& jid : values) {
    SCOPED_TRACE(jid.to_string());
    const Node node = NodeBuilder("ack").attr_jid("to", jid).build();
    const auto frame = encoder::marshal(node);
    ASSERT_TRUE(frame) << frame.error();
    const auto decoded = unmarshal_ref(ByteView(*frame).subspan(1));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(decoded->attr("to")->is_jid());
    EXPECT_EQ(decoded->attr("to")->jid()->to_jid(), jid);
  }
}

TEST(EncoderJidParts, TheReportedFrameNoLongerNests) {
  // A JID pair whose raw user is "1@lid", as received.
  const Bytes received_frame = {0x00, 0xF8, 0x03, 0x77, 0x08, 0xFA, 0xFC, 0x05, 0x31, 0x40, 0x6C, 0x69, 0x64, 0x03};
  const auto node = unmarshal_ref(ByteView(received_frame).subspan(1));
  ASSERT_TRUE(node) << node.error();
  const auto echoed = encoder::marshal(node->to_owned());
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, received_frame);
}

TEST(EncoderJidParts, PlainPlansNeverNameAJid) {
  for (const std::string_view text : {"1@lid", "123:4@lid", "98765@u.zaravuzu.net", "lid", "123", "ABCD", "a b"}) {
    const auto kind = encoder::plan_plain_string(text).kind;
    EXPECT_NE(kind, encoder::StringPlan::Kind::JidPairFromText) << text;
    EXPECT_NE(kind, encoder::StringPlan::Kind::AdJidFromText) << text;
  }
  EXPECT_EQ(encoder::plan_string("123:4@lid").kind, encoder::StringPlan::Kind::AdJidFromText);

  // A precomputed plan list that would nest a JID in a JID's user part does
  // not fit the text.
  const Node node = NodeBuilder("ack").attr_jid("to", Jid{CompactText("1@lid"), JidServer::Pn, 0, 0, 0}).build();
  const encoder::StringPlan plans[] = {encoder::plan_string("ack"), encoder::plan_string("to"),
                                       encoder::plan_string("1@lid")};
  Bytes out;
  encoder::NodeWriter writer(out, plans);
  const auto written = encoder::write_node(writer, node);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), BinaryError::Kind::PlanMismatch);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
