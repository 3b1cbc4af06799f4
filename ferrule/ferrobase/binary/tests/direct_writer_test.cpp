// The pieces a direct stanza writer uses: list headers, packed strings and
// strings written by their plan, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"

namespace ferrule::ferrobase::binary {
namespace {

TEST(DirectWriter, ListHeaders) {
  const struct {
    std::size_t size;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {0, true, {0}},
      {1, true, {248, 1}},
      {255, true, {248, 255}},
      {256, true, {249, 1, 0}},
      {65535, true, {249, 255, 255}},
      {65536, false, {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    encoder::NodeWriter writer(out);
    const auto written = encoder::write_list_start(writer, c.size);
    EXPECT_EQ(written.has_value(), c.ok) << c.size;
    EXPECT_EQ(out, c.bytes) << c.size;
  }
}

TEST(DirectWriter, PackedStrings) {
  const struct {
    std::string text;
    std::uint8_t tag;
    Bytes bytes;
  } cases[] = {
      {"123", wire::kNibble8, {255, 130, 0x12, 0x3F}},
      {"AB", wire::kHex8, {251, 1, 0xAB}},
      {"1-.", wire::kNibble8, {255, 130, 0x1A, 0xBF}},
      {"", wire::kNibble8, {255, 0}},
  };
  for (const auto& c : cases) {
    Bytes out;
    encoder::NodeWriter writer(out);
    encoder::write_packed(writer, c.text, c.tag);
    EXPECT_EQ(out, c.bytes) << c.text;
  }
  // Lower-case hexadecimal is never planned as packed.
  EXPECT_NE(encoder::plan_plain_string("ab").kind, encoder::StringPlan::Kind::HexPacked);
}

TEST(DirectWriter, PlannedRawLengths) {
  const struct {
    std::size_t length;
    Bytes header;
  } cases[] = {
      {0, {252, 0}},
      {255, {252, 255}},
      {256, {253, 0, 1, 0}},
      {1048575, {253, 0x0F, 0xFF, 0xFF}},
      {1048576, {254, 0, 0x10, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::string text(c.length, 'x');
    Bytes out;
    encoder::NodeWriter writer(out);
    ASSERT_TRUE(encoder::write_string(writer, text, encoder::StringPlan{}).has_value());
    ASSERT_EQ(out.size(), c.header.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header) << c.length;
  }
}

TEST(DirectWriter, AdJidOnLidServer) {
  const auto plan = encoder::split_jid_text("77:5@lid");
  ASSERT_TRUE(plan.has_value());
  Bytes out;
  encoder::NodeWriter writer(out);
  ASSERT_TRUE(encoder::write_string(writer, "77:5@lid", *plan).has_value());
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{247, 1, 5}));
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
