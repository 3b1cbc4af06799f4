// What received frames can make the decoders allocate, and how they report
// running out of memory.
#include "ferrule/ferrobase/binary/src/decoder.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/binary/tests/allocation_meter.h"
#include "ferrule/ferrobase/binary/tests/deflate_bytes.h"
#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::AllocationMeter;
using testing::deflate_bytes;
using testing::frame_of;
using testing::Wire;
using K = BinaryError::Kind;

constexpr std::size_t kFillerBytes = 200 * 1024;

// 127 nested nodes that each announce 65,535 children but hold one, the
// deepest of them carrying 200 KB of content: every level's forged count
// looks affordable against the bytes that follow it.
Wire deep_forged_counts() {
  Wire wire;
  for (int level = 0; level < 127; ++level) wire.list(2).tok("iq").list(65535);
  wire.list(2).tok("iq").byte(wire::kBinary20);
  wire.b({static_cast<std::uint8_t>(kFillerBytes >> 16), static_cast<std::uint8_t>((kFillerBytes >> 8) & 0xFF),
          static_cast<std::uint8_t>(kFillerBytes & 0xFF)});
  wire.span(Bytes(kFillerBytes, 0x00));
  return wire;
}

// The most a payload of `size` bytes can legitimately hold: a node for every
// three bytes (list header, size, one-byte tag), plus the inflated bytes and
// their growth.
std::size_t legitimate_ceiling(std::size_t size) { return size / 3 * sizeof(NodeRef) + 3 * size + 64 * 1024; }

TEST(DecoderLimits, ForgedCountsAtEveryLevelReserveNoMoreThanThePayloadHolds) {
  const Wire payload = deep_forged_counts();
  const SharedBytes frame = frame_of(0x02, deflate_bytes(payload.bytes()));
  ASSERT_LT(frame.size(), 1024u);  // a small compressed frame

  // Reserving every announced list at every level would take over 800 MB;
  // the ceiling turns that into a refused allocation instead of a crash.
  AllocationMeter meter(/*ceiling=*/256 * 1024 * 1024);
  const auto unpacked = unpack_frame(frame);
  ASSERT_TRUE(unpacked) << unpacked.error();
  ASSERT_EQ(unpacked->size(), payload.bytes().size());
  const auto node = unmarshal_ref(*unpacked);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind(), K::UnexpectedEof) << node.error();
  EXPECT_EQ(meter.refused(), 0u);
  EXPECT_LE(meter.peak_bytes(), legitimate_ceiling(payload.bytes().size()));
}

TEST(DecoderLimits, NodeStreamSubtreeOfForgedCountsStaysBounded) {
  const Wire payload = deep_forged_counts();
  AllocationMeter meter(/*ceiling=*/256 * 1024 * 1024);
  auto stream = NodeStream::create(frame_of(0x02, deflate_bytes(payload.bytes())));
  ASSERT_TRUE(stream);
  const auto root = stream->next_subtree();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), K::UnexpectedEof) << root.error();
  EXPECT_EQ(meter.refused(), 0u);
  // The stream inflates in steps and retries the subtree on each refill, so
  // it may hold a few copies of the growing output.
  EXPECT_LE(meter.peak_bytes(), 2 * legitimate_ceiling(payload.bytes().size()));
}

TEST(DecoderLimits, ListsThatHoldWhatTheyAnnounceAreReservedOnce) {
  // 40,000 children of three bytes each, and a node with 5,000 two-byte
  // attributes: the one budget for the decode covers all of them.
  Wire children = Wire().list(2).tok("iq").list(40000);
  for (int i = 0; i < 40000; ++i) children.list(1).tok("item");
  const auto many_children = unmarshal_ref(children.view());
  ASSERT_TRUE(many_children) << many_children.error();
  ASSERT_NE(many_children->children(), nullptr);
  EXPECT_EQ(many_children->children()->size(), 40000u);
  EXPECT_EQ(many_children->children()->capacity(), 40000u);

  Wire attributes = Wire().list(1 + 2 * 5000).tok("iq");
  for (int i = 0; i < 5000; ++i) attributes.tok("id").tok("1");
  const auto many_attrs = unmarshal_ref(attributes.view());
  ASSERT_TRUE(many_attrs) << many_attrs.error();
  EXPECT_EQ(many_attrs->attrs.size(), 5000u);
  EXPECT_EQ(many_attrs->attrs.capacity(), 5000u);
}

TEST(DecoderLimits, ForgedCountsAreCutToTheBytesThatFollow) {
  // 65,535 children announced, two present: the list is reserved for what
  // the remaining bytes could hold, never for the announced count.
  const Wire wire = Wire().list(2).tok("iq").list(65535).list(1).tok("item").list(1).tok("item");
  Decoder decoder(wire.view());
  const auto node = decoder.read_node_ref(0);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind(), K::UnexpectedEof);

  AllocationMeter meter;
  EXPECT_FALSE(unmarshal_ref(wire.view()));
  EXPECT_LT(meter.peak_bytes(), 16 * sizeof(NodeRef));
}

// Every decoder entry point, run with almost no memory: each reports the
// failure as a value (a thrown exception would end the test binary, as the
// entry points are noexcept).
TEST(DecoderLimits, RunningOutOfMemoryIsAnErrorNotAnException) {
  Wire wire = Wire().list(2).tok("iq").list(200);
  for (int i = 0; i < 200; ++i) wire.list(3).tok("item").tok("id").raw("a longer raw attribute value");
  const SharedBytes plain = wire.frame();
  const SharedBytes compressed = frame_of(0x02, deflate_bytes(wire.bytes()));
  const auto payload = unpack_frame(plain);
  ASSERT_TRUE(payload);

  AllocationMeter meter(/*ceiling=*/0);
  const auto node = unmarshal_ref(*payload);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind(), K::Io);
  EXPECT_EQ(node.error().io_error().message(), BinaryError::kOutOfMemoryText);

  const auto inflated = unpack_frame(compressed);
  ASSERT_FALSE(inflated);
  EXPECT_EQ(inflated.error().kind(), K::Zlib);
  EXPECT_EQ(inflated.error().text(), BinaryError::kOutOfMemoryText);

  const auto whole = decompress_zlib(compressed.span().subspan(1), kMaxInflatedPayload);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), BinaryError::kOutOfMemoryText);

  InflateReader reader(compressed.span().subspan(1), 4096, 4096, kMaxInflatedPayload);
  const auto step = reader.read();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), BinaryError::kOutOfMemoryText);

  for (const SharedBytes& frame : {plain, compressed}) {
    auto stream = NodeStream::create(frame);
    if (!stream) {
      EXPECT_EQ(stream.error().io_error().message(), BinaryError::kOutOfMemoryText);
      continue;
    }
    const auto root = stream->next_subtree();
    ASSERT_FALSE(root);
    EXPECT_TRUE(root.error().kind() == K::Io || root.error().kind() == K::Zlib) << root.error();
  }
  EXPECT_GT(meter.refused(), 0u);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
