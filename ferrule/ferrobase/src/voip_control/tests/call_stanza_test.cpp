#include "ferrule/ferrobase/src/voip_control/call_stanza.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/src/voip_control/tests/call_nodes.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using namespace testing;  // NOLINT: the test node builders

const Jid kStanzaCaller = make_jid("4915100001");
const Jid kStanzaCallerDevice = make_jid("4915100001", JidServer::Pn, 2);

TEST(CallStanza, ReadsSenderActionAndOfferBody) {
  const Node node = call_stanza(kStanzaCaller, "offer", {enc({1, 2})}, &kStanzaCallerDevice, "abc");
  const auto parsed = CallStanza::parse(node);
  ASSERT_TRUE(parsed && *parsed);
  const CallStanza& stanza = **parsed;
  EXPECT_EQ(stanza.from, kStanzaCaller);
  EXPECT_EQ(stanza.participant, kStanzaCallerDevice);
  EXPECT_EQ(stanza.sender_device(), kStanzaCallerDevice);
  EXPECT_EQ(stanza.action.kind, stanza::CallActionTag::Offer);
  EXPECT_EQ(stanza.action.call_id, "abc");
  EXPECT_EQ(stanza.action.creator, kStanzaCaller);
  ASSERT_TRUE(stanza.action.offer_body);
  EXPECT_EQ(stanza.action.offer_body->call_keys.size(), 1U);
}

TEST(CallStanza, ReadsAStanzaThroughTheWireCodec) {
  const Jid own_device = make_jid("4915100002", JidServer::Pn, 1);
  Node relay = NodeBuilder("relay").attr_string("uuid", "u-1").build();
  const Node sent = call_stanza(kStanzaCaller, "offer",
                                {element("destination", {to(own_device, enc({0x33, 0x08, 0x01}, "pkmsg"))}),
                                 capability("1", {1, 4, 0, 0, 0, 0x80}), std::move(relay)},
                                &kStanzaCallerDevice);
  const auto wire = binary::encoder::marshal(sent);
  ASSERT_TRUE(wire);
  // The encoder's first byte is the frame's format byte.
  const auto received = binary::unmarshal_ref(binary::ByteView(*wire).subspan(1));
  ASSERT_TRUE(received);
  const auto parsed = CallStanza::parse(received->to_owned());
  ASSERT_TRUE(parsed && *parsed);
  const auto& body = (*parsed)->action.offer_body;
  ASSERT_TRUE(body);
  ASSERT_EQ(body->call_keys.size(), 1U);
  EXPECT_EQ(body->call_keys[0].jid, own_device);
  EXPECT_EQ(body->call_keys[0].key.ciphertext, (Bytes{0x33, 0x08, 0x01}));
  EXPECT_EQ(body->call_keys[0].key.enc_type, "pkmsg");
  ASSERT_TRUE(body->capability);
  EXPECT_EQ(body->capability->peer_jid, kStanzaCallerDevice);
  ASSERT_TRUE(body->relay_description);
  EXPECT_EQ(body->relay_description->uuid, "u-1");
}

TEST(CallStanza, SenderDeviceIsFromWithoutParticipant) {
  const auto parsed = CallStanza::parse(call_stanza(kStanzaCaller, "terminate", {}));
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ((*parsed)->sender_device(), kStanzaCaller);
  EXPECT_EQ((*parsed)->action.kind, stanza::CallActionTag::Terminate);
  EXPECT_EQ((*parsed)->action.offer_body, std::nullopt);
}

TEST(CallStanza, NoKnownActionIsNothing) {
  const Node node = element("call", {NodeBuilder("foo").build(), NodeBuilder("Reject").build()});
  const auto parsed = CallStanza::parse(node);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, std::nullopt);
  EXPECT_EQ(*CallStanza::parse(NodeBuilder("call").attr_jid("from", kStanzaCaller).build()), std::nullopt);
}

TEST(CallStanza, Errors) {
  const auto error_of = [](const Node& node) {
    const auto parsed = CallStanza::parse(node);
    return parsed ? std::string("(parsed)") : parsed.error().message();
  };
  EXPECT_EQ(error_of(NodeBuilder("presence").build()), "expected <call>, got <presence>");
  EXPECT_EQ(error_of(element("call", {NodeBuilder("accept").build()})), "<call> missing 'from' attribute");
  const Node bad_from = NodeBuilder("call").attr_string("from", "@@").children({NodeBuilder("accept").build()}).build();
  EXPECT_EQ(error_of(bad_from), "<call> missing 'from' attribute");
  const Node bad_participant = NodeBuilder("call")
                                   .attr_jid("from", kStanzaCaller)
                                   .attr_string("participant", "@@")
                                   .children({NodeBuilder("accept").build()})
                                   .build();
  EXPECT_EQ(error_of(bad_participant), "<call> attrs: invalid 'participant'");
  const Node no_id = NodeBuilder("call").attr_jid("from", kStanzaCaller).children({NodeBuilder("accept").build()}).build();
  EXPECT_EQ(error_of(no_id), "<accept> missing 'call-id'");
  const Node no_creator = NodeBuilder("call")
                              .attr_jid("from", kStanzaCaller)
                              .children({NodeBuilder("reject").attr_string("call-id", "x").build()})
                              .build();
  EXPECT_EQ(error_of(no_creator), "<reject> missing 'call-creator'");
  EXPECT_EQ(error_of(call_stanza(kStanzaCaller, "offer", {NodeBuilder("enc").build()})),
            "<offer> carries no usable call key");
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control
