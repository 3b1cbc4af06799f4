// The codec's round-trip promise (round_trip_check.h) on frames that show
// where it is narrower than byte-for-byte stability.
#include "ferrule/ferrobase/binary/tests/round_trip_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::check_round_trip;
using testing::expected_text;
using testing::Wire;

// A message whose content is an AD JID with the user "081.085.5.3" (written
// packed), found by the fuzz target: each round trip reads it back as text
// and drops one ".N" as an agent.
const Bytes kDottedContentJid = {0x00, 0xf8, 0x08, 0x13, 0x08, 0xfb, 0x08, 0x25, 0xab, 0x03, 0xcd, 0x11,
                                 0xfb, 0xf7, 0x02, 0x2a, 0xfa, 0xff, 0x83, 0x98, 0x76, 0x5f, 0x1c, 0x1c,
                                 0x29, 0xf7, 0x00, 0x02, 0xff, 0x86, 0x08, 0x1b, 0x08, 0x5b, 0x5b, 0x32};

TEST(RoundTripPromise, DottedUsersInContentLoseOneAgentPerRound) {
  const auto node = unmarshal_ref(ByteView(kDottedContentJid).subspan(1));
  ASSERT_TRUE(node) << node.error();
  ASSERT_EQ(node->content_string()->view(), "081.085.5.3:2@" + std::string(jid::kUserServer));
  EXPECT_EQ(check_round_trip(*node), "");

  // What the promise leaves out: the text form is not a fixed point.
  const auto once = encoder::marshal(node->to_owned());
  ASSERT_TRUE(once);
  const auto read_once = unmarshal_ref(ByteView(*once).subspan(1));
  ASSERT_TRUE(read_once);
  EXPECT_EQ(read_once->content_string()->view(), "081.085.5:2@" + std::string(jid::kUserServer));
  const auto twice = encoder::marshal(read_once->to_owned());
  ASSERT_TRUE(twice);
  EXPECT_NE(*twice, *once);
}

TEST(RoundTripPromise, HoldsForTextsTheEncoderWritesAsJids) {
  const std::string user_server(jid::kUserServer);
  const std::vector<Wire> frames = {
      // Attribute values and content that are JID-like texts.
      Wire().list(4).tok("message").tok("to").raw("1.2.3@" + user_server).raw("4.5:6@" + user_server),
      Wire().list(4).tok("message").tok("to").raw("x_7@lid").raw("@lid"),
      Wire().list(4).tok("message").tok("to").raw("9@" + std::string(jid::kLegacyUserServer)).raw("a:b@lid"),
      // A tag and a key that are JID-like.
      Wire().list(3).raw("5@lid").raw("6:1@lid").tok("get"),
      // JID values the encoder writes in another form.
      Wire().list(3).tok("ack").tok("to").byte(wire::kZizadurezJid).raw("1").b({0x01, 0x02}).tok("msgr"),
      Wire().list(3).tok("ack").tok("to").byte(wire::kInteropJid).raw("1").b({0x00, 0x03, 0x00, 0x00}).raw("interop"),
      Wire().list(3).tok("ack").tok("to").b({wire::kAdJid, 0x86, 0x00}).raw("7"),
      // An empty child list (read back as no content).
      Wire().list(2).tok("iq").b({wire::kList16, 0x00, 0x00}),
  };
  for (const Wire& frame : frames) {
    const auto node = unmarshal_ref(frame.view());
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(check_round_trip(*node), "");
  }
  EXPECT_EQ(expected_text("1.2.3@" + user_server), "1.2@" + user_server);
  EXPECT_EQ(expected_text("x_7@lid"), "x@lid");
  EXPECT_EQ(expected_text("plain text"), "plain text");
}

TEST(RoundTripPromise, TheCheckNoticesADifferentNode) {
  const Wire a = Wire().list(4).tok("message").tok("id").raw("abc").raw("body");
  const Wire b = Wire().list(4).tok("message").tok("id").raw("abd").raw("body");
  const Wire c = Wire().list(4).tok("message").tok("id").raw("abc").raw("bodx");
  const auto node_a = unmarshal_ref(a.view());
  const auto node_b = unmarshal_ref(b.view());
  const auto node_c = unmarshal_ref(c.view());
  ASSERT_TRUE(node_a && node_b && node_c);
  EXPECT_NE(testing::detail::compare_nodes(*node_a, *node_b, ""), "");
  EXPECT_NE(testing::detail::compare_nodes(*node_a, *node_c, ""), "");
  EXPECT_EQ(testing::detail::compare_nodes(*node_a, *node_a, ""), "");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
