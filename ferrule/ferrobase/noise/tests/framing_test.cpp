#include "ferrule/ferrobase/noise/src/framing.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ferrule::ferrobase::noise::framing {
namespace {

SharedBytes shared(std::initializer_list<std::uint8_t> bytes) {
  return SharedBytes(Bytes(bytes));
}

Bytes frame_of(const Bytes& payload) {
  return encode_frame(payload).value();
}

TEST(IntroTest, PlainAndRoutedForms) {
  const auto plain = build_intro(std::nullopt);
  EXPECT_EQ(plain.bytes, (Bytes{0x5A, 0x55, 0x06, 0x03}));
  EXPECT_FALSE(plain.has_routing_info);

  const Bytes routing = {0x01, 0x02};
  const auto routed = build_intro(ByteView(routing));
  EXPECT_EQ(routed.bytes,
            (Bytes{0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x5A, 0x55, 0x06, 0x03}));
  EXPECT_TRUE(routed.has_routing_info);

  const auto empty = build_intro(ByteView());
  EXPECT_EQ(empty.bytes, (Bytes{0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x5A, 0x55, 0x06, 0x03}));
  EXPECT_TRUE(empty.has_routing_info);

  const Bytes too_long(kMaxFrameLength + 1, 0xAB);
  const auto dropped = build_intro(ByteView(too_long));
  EXPECT_EQ(dropped.bytes, plain.bytes);
  EXPECT_FALSE(dropped.has_routing_info);
}

TEST(EncodeFrameTest, PrefixLengthAndPayload) {
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(encode_frame(abc).value(), (Bytes{0x00, 0x00, 0x03, 'a', 'b', 'c'}));
  const Bytes intro = {0x5A, 0x55, 0x06, 0x03};
  EXPECT_EQ(encode_frame(abc, ByteView(intro)).value(),
            (Bytes{0x5A, 0x55, 0x06, 0x03, 0x00, 0x00, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(encode_frame({}).value(), (Bytes{0, 0, 0}));
}

TEST(EncodeFrameTest, LengthLimit) {
  const Bytes largest(kMaxFrameLength, 0x11);
  const auto framed = encode_frame(largest);
  ASSERT_TRUE(framed);
  EXPECT_EQ((*framed)[0], 0xFF);
  EXPECT_EQ((*framed)[1], 0xFF);
  EXPECT_EQ((*framed)[2], 0xFF);
  EXPECT_EQ(framed->size(), kMaxFrameLength + 3);

  const Bytes too_large(kMaxFrameLength + 1, 0x11);
  const auto refused = encode_frame(too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Frame is too large (max: 16777216, got: 16777216)");

  Bytes out = {9};
  EXPECT_FALSE(write_length_prefix(kMaxFrameLength + 1, out));
  EXPECT_EQ(out, Bytes{9});
  EXPECT_TRUE(write_length_prefix(0x010203, out));
  EXPECT_EQ(out, (Bytes{9, 1, 2, 3}));
}

TEST(FrameDecoderTest, WaitsForTheRestOfAFrame) {
  FrameDecoder decoder;
  decoder.push(shared({0x00, 0x00}));
  EXPECT_FALSE(decoder.next_frame());
  decoder.push(shared({0x05, 'h', 'e', 'l', 'l', 'o'}));
  const auto frame = decoder.next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->as_chars(), "hello");
  EXPECT_FALSE(decoder.next_frame());
  EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(FrameDecoderTest, EmptyFramesAndSeveralFramesPerChunk) {
  FrameDecoder decoder;
  decoder.push(shared({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'x', 0x00, 0x00, 0x02, 'y'}));
  const auto empty = decoder.next_frame();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto x = decoder.next_frame();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->as_chars(), "x");
  EXPECT_FALSE(decoder.next_frame());  // "y" of a 2-byte frame so far
  EXPECT_EQ(decoder.buffered(), 4u);
  decoder.push(shared({'z'}));
  EXPECT_EQ(decoder.next_frame()->as_chars(), "yz");
  EXPECT_FALSE(decoder.next_frame());
}

TEST(FrameDecoderTest, LargeChunksAreAdoptedAndFramesShareThem) {
  Bytes stream = frame_of(Bytes(600, 'a'));
  const auto second = frame_of(Bytes(700, 'b'));
  stream.insert(stream.end(), second.begin(), second.end());
  const SharedBytes chunk(stream);

  FrameDecoder decoder;
  decoder.push(chunk);
  const auto a = decoder.next_frame();
  const auto b = decoder.next_frame();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 600u);
  EXPECT_EQ(b->size(), 700u);
  EXPECT_TRUE(a->shares_buffer_with(chunk));
  EXPECT_TRUE(b->shares_buffer_with(chunk));
  EXPECT_EQ(b->data(), chunk.data() + 606);
  EXPECT_FALSE(decoder.next_frame());
}

TEST(FrameDecoderTest, AnnouncedLengthAloneReservesLittle) {
  FrameDecoder decoder;
  decoder.push(shared({0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(decoder.next_frame());
  EXPECT_LE(decoder.capacity() - decoder.buffered(), 65'536u);
  EXPECT_GE(decoder.capacity() - decoder.buffered(), 1'024u);
  // Asking again reserves nothing more while the room is unused.
  const auto capacity = decoder.capacity();
  EXPECT_FALSE(decoder.next_frame());
  EXPECT_EQ(decoder.capacity(), capacity);
  // Fewer than 3 bytes reserve nothing.
  FrameDecoder small;
  const auto initial = small.capacity();
  small.push(shared({0xFF, 0xFF}));
  EXPECT_FALSE(small.next_frame());
  EXPECT_EQ(small.capacity(), initial);
}

TEST(FrameDecoderTest, LargeFrameInSmallChunksGrowsGeometrically) {
  const Bytes payload(2'000'000, 0x5C);
  const auto stream = frame_of(payload);
  FrameDecoder decoder;
  std::size_t reallocations = 0;
  std::size_t capacity = decoder.capacity();
  for (std::size_t offset = 0; offset < stream.size(); offset += 1'000) {
    const auto end = std::min(stream.size(), offset + 1'000);
    decoder.push(SharedBytes::copy_of(ByteView(stream).subspan(offset, end - offset)));
    if (end < stream.size()) {
      EXPECT_FALSE(decoder.next_frame());
    }
    if (decoder.capacity() != capacity) ++reallocations;
    capacity = decoder.capacity();
  }
  EXPECT_TRUE(decoder.is_grown());
  EXPECT_LT(reallocations, 40u);
  const auto frame = decoder.next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, ByteView(payload));
  EXPECT_FALSE(decoder.is_grown());
}

TEST(FrameDecoderTest, AnyChunkingGivesTheSameFrames) {
  std::mt19937 random(1234);
  std::vector<Bytes> payloads;
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    Bytes payload(random() % 3'000);
    for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
    const auto framed = frame_of(payload);
    stream.insert(stream.end(), framed.begin(), framed.end());
    payloads.push_back(std::move(payload));
  }
  for (const std::size_t max_chunk : {1u, 7u, 1'023u, 1'024u, 5'000u, 100'000u}) {
    FrameDecoder decoder;
    std::vector<Bytes> decoded;
    std::size_t offset = 0;
    while (offset < stream.size()) {
      const auto length = std::min<std::size_t>(stream.size() - offset, 1 + random() % max_chunk);
      decoder.push(SharedBytes::copy_of(ByteView(stream).subspan(offset, length)));
      offset += length;
      while (auto frame = decoder.next_frame()) decoded.push_back(frame->to_vector());
    }
    EXPECT_EQ(decoded, payloads) << "chunks up to " << max_chunk;
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::noise::framing
