#include "ferrule/ferrobase/src/voip_control/call_offer_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ferrule/ferrobase/src/voip_control/tests/call_nodes.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using namespace testing;  // NOLINT: the test node builders

const Jid kCaller = make_jid("4915100001");
const Jid kCallerDevice = make_jid("4915100001", JidServer::Pn, 3);
const Jid kOwnDevice1 = make_jid("4915100002", JidServer::Pn, 1);
const Jid kOwnDevice2 = make_jid("4915100002", JidServer::Pn, 2);

std::optional<CallOfferBody> parse(const Node& stanza, const std::optional<Jid>& participant = std::nullopt) {
  return parse_call_offer_body(stanza, action_of(stanza), participant, kCaller);
}

TEST(CallOfferBody, DirectEncWinsOverDestination) {
  const Node stanza = call_stanza(
      kCaller, "offer",
      {element("destination", {to(kOwnDevice1, enc({9, 9}))}), enc({1, 2, 3}, "pkmsg")});
  const auto body = parse(stanza);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->call_keys.size(), 1U);
  EXPECT_EQ(body->call_keys[0].jid, std::nullopt);
  EXPECT_EQ(body->call_keys[0].key.ciphertext, (Bytes{1, 2, 3}));
  EXPECT_EQ(body->call_keys[0].key.enc_type, "pkmsg");
}

TEST(CallOfferBody, AnUnusableDirectEncMakesItNone) {
  Node text_enc = NodeBuilder("enc").string_content("not bytes").build();
  const Node stanza =
      call_stanza(kCaller, "offer", {std::move(text_enc), element("destination", {to(kOwnDevice1, enc({9}))})});
  EXPECT_EQ(parse(stanza), std::nullopt) << "the destination is not a fallback for a bad direct key";
}

TEST(CallOfferBody, DestinationKeysWithTheirDevices) {
  Node no_jid = NodeBuilder("to").children({enc({5})}).build();
  Node bad_jid = NodeBuilder("to").attr_string("jid", "no jid at all@@").children({enc({6})}).build();
  Node no_enc = NodeBuilder("to").attr_jid("jid", kOwnDevice1).children({NodeBuilder("other").build()}).build();
  const Node stanza = call_stanza(kCaller, "offer",
                                  {element("destination", {std::move(no_jid), to(kOwnDevice1, enc({1})),
                                                           std::move(bad_jid), std::move(no_enc),
                                                           NodeBuilder("unknown").build(),
                                                           to(kOwnDevice2, enc({2}))})});
  const auto body = parse(stanza);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->call_keys.size(), 2U);
  EXPECT_EQ(body->call_keys[0].jid, kOwnDevice1);
  EXPECT_EQ(body->call_keys[0].key.ciphertext, (Bytes{1}));
  EXPECT_EQ(body->call_keys[1].jid, kOwnDevice2);
}

TEST(CallOfferBody, NoUsableKeyIsNone) {
  Node bad_jid = NodeBuilder("to").attr_string("jid", "@@").children({enc({6})}).build();
  const struct {
    std::string name;
    Node stanza;
  } cases[] = {
      {"only to has an unreadable jid", call_stanza(kCaller, "offer", {element("destination", {std::move(bad_jid)})})},
      {"no children", call_stanza(kCaller, "offer", {})},
      {"empty destination", call_stanza(kCaller, "offer", {element("destination", {})})},
      {"only metadata", call_stanza(kCaller, "offer", {NodeBuilder("metadata").build()})},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.stanza), std::nullopt) << c.name;

  const Node bytes_action = NodeBuilder("call")
                                .attr_jid("from", kCaller)
                                .children({NodeBuilder("offer").bytes({1, 2}).build()})
                                .build();
  EXPECT_EQ(parse(bytes_action), std::nullopt) << "content that is not a child list";
}

TEST(CallOfferBody, KeysAreBoundedInCountAndSize) {
  std::vector<Node> tos;
  for (int i = 0; i < 200; ++i) tos.push_back(to(make_jid("4915100002", JidServer::Pn, static_cast<std::uint16_t>(i + 1)), enc({1})));
  const Node many = call_stanza(kCaller, "offer", {element("destination", std::move(tos))});
  const auto body = parse(many);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->call_keys.size(), kMaxCallKeys);

  const Node huge = call_stanza(kCaller, "offer", {enc(Bytes(kMaxCallKeyBytes + 1, 7))});
  EXPECT_EQ(parse(huge), std::nullopt);
  const Node largest = call_stanza(kCaller, "offer", {enc(Bytes(kMaxCallKeyBytes, 7))});
  EXPECT_TRUE(parse(largest));

  const Node mixed = call_stanza(
      kCaller, "offer",
      {element("destination", {to(kOwnDevice1, enc(Bytes(kMaxCallKeyBytes + 1, 7))), to(kOwnDevice2, enc({3}))})});
  const auto skipped = parse(mixed);
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->call_keys.size(), 1U);
  EXPECT_EQ(skipped->call_keys[0].jid, kOwnDevice2) << "an oversized key skips only its device";
}

TEST(CallOfferBody, CapabilityVersionAndPeer) {
  const struct {
    std::string ver;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {"+12", 12}, {"12", 12}, {"12a", std::nullopt}, {"4294967296", std::nullopt},
      {"4294967295", 4294967295U}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
  };
  for (const auto& c : cases) {
    const Node stanza = call_stanza(kCaller, "offer", {enc({1}), capability(c.ver, {1, 4, 0, 0, 0, 0x80})});
    const auto body = parse(stanza);
    ASSERT_TRUE(body && body->capability) << c.ver;
    EXPECT_EQ(body->capability->capability_ver, c.expected) << c.ver;
    EXPECT_EQ(body->capability->capability_bytes, (Bytes{1, 4, 0, 0, 0, 0x80}));
    EXPECT_EQ(body->capability->peer_jid, kCaller);
  }

  const Node stanza = call_stanza(kCaller, "offer", {enc({1}), NodeBuilder("capability").build()});
  const auto with_participant = parse(stanza, kCallerDevice);
  ASSERT_TRUE(with_participant && with_participant->capability);
  EXPECT_EQ(with_participant->capability->peer_jid, kCallerDevice) << "the participant is the sender device";
  EXPECT_TRUE(with_participant->capability->capability_bytes.empty());
  EXPECT_EQ(with_participant->capability->capability_ver, std::nullopt);

  EXPECT_EQ(parse(call_stanza(kCaller, "offer", {enc({1})}))->capability, std::nullopt);
}

TEST(CallOfferBody, Metadata) {
  const Node without = call_stanza(kCaller, "offer", {enc({1})});
  EXPECT_EQ(parse(without)->peer_abtest_bucket, std::nullopt);
  EXPECT_EQ(parse(without)->peer_abtest_bucket_id_list, std::nullopt);

  Node first = NodeBuilder("metadata")
                   .attr_string("peer_abtest_bucket", "b7")
                   .attr_jid("peer_abtest_bucket_id_list", kCaller)
                   .build();
  Node second = NodeBuilder("metadata").attr_string("peer_abtest_bucket", "ignored").build();
  const Node with = call_stanza(kCaller, "offer", {enc({1}), std::move(first), std::move(second)});
  const auto body = parse(with);
  EXPECT_EQ(body->peer_abtest_bucket, "b7");
  EXPECT_EQ(body->peer_abtest_bucket_id_list, kCaller.to_string()) << "a JID value is read as its text";
}

TEST(CallOfferBody, RelayIsTheFirstInDocumentOrderAnywhereInTheStanza) {
  Node nested = element("wrapper", {element("inner", {NodeBuilder("relay").attr_string("uuid", "first").build()})});
  Node later = NodeBuilder("relay").attr_string("uuid", "second").attr_string("self_pid", "+3").build();
  const Node stanza = call_stanza(kCaller, "offer", {enc({1}), std::move(nested), std::move(later)});
  const auto body = parse(stanza);
  ASSERT_TRUE(body && body->relay_description);
  EXPECT_EQ(body->relay_description->uuid, "first");
  EXPECT_EQ(body->relay_description->element.tag, "relay");

  const Node one = call_stanza(kCaller, "offer",
                               {enc({1}), NodeBuilder("relay")
                                              .attr_string("self_pid", "+3")
                                              .attr_string("peer_pid", "x")
                                              .build()});
  const auto read = parse(one);
  ASSERT_TRUE(read && read->relay_description);
  EXPECT_EQ(read->relay_description->self_pid, 3U);
  EXPECT_EQ(read->relay_description->peer_pid, std::nullopt);
  EXPECT_EQ(parse(call_stanza(kCaller, "offer", {enc({1})}))->relay_description, std::nullopt);
}

TEST(FindRelay, DepthFirstInDocumentOrder) {
  Node node = NodeBuilder("relay").attr_string("uuid", "deep").build();
  for (int i = 0; i < 500; ++i) {
    std::vector<Node> children;
    children.push_back(std::move(node));
    node = NodeBuilder("level").children(std::move(children)).build();
  }
  std::vector<Node> top;
  top.push_back(std::move(node));
  top.push_back(NodeBuilder("relay").attr_string("uuid", "shallow but later").build());
  const Node root = NodeBuilder("call").children(std::move(top)).build();
  const Node* relay = find_relay(root);
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->attr_str("uuid")->view(), "deep") << "an element's descendants come before its next sibling";
  EXPECT_EQ(find_relay(NodeBuilder("relay").build())->tag, "relay") << "the root itself counts";
  EXPECT_EQ(find_relay(element("call", {NodeBuilder("relays").build()})), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control
