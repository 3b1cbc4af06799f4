// The string plan: which form each text is planned for, how packed forms
// are laid out, and that a writer takes a list of plans in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"

namespace ferrule::ferrobase::binary {
namespace {

using encoder::NodeWriter;
using encoder::StringPlan;
using Kind = StringPlan::Kind;

std::string jid_on_server(std::string_view user, JidServer server) {
  return std::string(user) + "@" + std::string(jid::server_text(server));
}

TEST(StringPlan, KindPerText) {
  const struct {
    std::string text;
    Kind kind;
  } cases[] = {
      {"", Kind::Empty},
      {"-1.5", Kind::NibblePacked},
      {"DEADBEEF", Kind::HexPacked},
      {"deadbeef", Kind::Raw},  // lower case is not the hexadecimal alphabet
      {"iq", Kind::SingleByteToken},
      {"read-self", Kind::DoubleByteToken},
      {jid_on_server("123", JidServer::Pn), Kind::JidPairFromText},
      {jid_on_server("123:4", JidServer::Lid), Kind::AdJidFromText},
      {jid_on_server("123:4", JidServer::Group), Kind::JidPairFromText},  // no AD form off the user-like servers
      {"123@", Kind::Raw},
      {"@" + std::string(jid::server_text(JidServer::Pn)), Kind::JidPairFromText},
      {"no-at-sign", Kind::Raw},
  };
  for (const auto& c : cases) EXPECT_EQ(encoder::plan_string(c.text).kind, c.kind) << c.text;
}

TEST(StringPlan, UnknownDomainIsWrittenRawNotAsAJid) {
  // A JID pair needs a server code the reader knows; a domain without one
  // is sent as the text it is, so the receiver reads back the same text.
  EXPECT_FALSE(encoder::split_jid_text("123@example.invalid").has_value());
  EXPECT_EQ(encoder::plan_string("123@example.invalid").kind, Kind::Raw);
}

Bytes write(std::string_view text, std::span<const StringPlan> plans = {}) {
  Bytes out;
  NodeWriter writer(out, plans);
  const auto plan = encoder::plan_string(text);
  EXPECT_TRUE(encoder::write_string(writer, text, plan).has_value());
  return out;
}

TEST(StringPlan, PackedLayout) {
  EXPECT_EQ(write("123"), (Bytes{wire::kNibble8, 0x82, 0x12, 0x3F}));  // odd: high bit, padding 15
  EXPECT_EQ(write("-1.5"), (Bytes{wire::kNibble8, 0x02, 0xA1, 0xB5}));
  EXPECT_EQ(write("DEADBEEF"), (Bytes{wire::kHex8, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}));
  const auto packed = write(std::string(127, '9'));
  ASSERT_EQ(packed.size(), 2u + 64u);
  EXPECT_EQ(packed[1], 0x80 | 64);
  EXPECT_EQ(packed.back(), 0x9F);
}

TEST(StringPlan, WriterTakesSuppliedPlansForTheJidParts) {
  // The user part of a JID text is written by the next supplied plan.
  const std::vector<StringPlan> plans = {StringPlan{.kind = Kind::Raw}};
  const auto text = jid_on_server("123", JidServer::Pn);
  Bytes out;
  NodeWriter writer(out, plans);
  ASSERT_TRUE(encoder::write_string(writer, text, encoder::plan_string(text)).has_value());
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{wire::kJidPair, wire::kBinary8, 3, '1', '2', '3'}));
  EXPECT_FALSE(writer.next_plan().has_value());  // consumed
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
