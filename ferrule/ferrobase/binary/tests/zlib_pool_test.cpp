#include "ferrule/ferrobase/binary/src/zlib_pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/tests/deflate_bytes.h"
#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::deflate_bytes;
using testing::frame_of;
using testing::Wire;

TEST(UnpackFrame, FormatByteSelectsInflation) {
  EXPECT_EQ(unpack_frame(SharedBytes()).error().kind(), BinaryError::Kind::EmptyData);
  const auto empty = unpack_frame(SharedBytes(Bytes{0x00}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(unmarshal_ref(*empty).error().kind(), BinaryError::Kind::UnexpectedEof);

  const Wire node = Wire().list(3).tok("iq").tok("id").raw("abc");
  for (const std::uint8_t format : {0x00, 0x01, 0x04}) {
    const auto frame = node.frame(format);
    const auto payload = unpack_frame(frame);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(payload->shares_buffer_with(frame));
    EXPECT_EQ(*payload, node.bytes());
  }
  const auto compressed = unpack_frame(frame_of(0x02, deflate_bytes(node.bytes())));
  ASSERT_TRUE(compressed) << compressed.error();
  EXPECT_EQ(*compressed, node.bytes());
  EXPECT_EQ(unmarshal_ref(*compressed)->attr_text("id")->view(), "abc");
}

TEST(UnpackFrame, CorruptStreamsGiveTheirTexts) {
  const Bytes body = deflate_bytes(Wire().list(1).tok("iq").bytes());
  const auto truncated = unpack_frame(frame_of(0x02, Bytes(body.begin(), body.end() - 4)));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind(), BinaryError::Kind::Zlib);
  EXPECT_EQ(truncated.error().text(), "zlib stream truncated (no progress)");

  Bytes bad_header = body;
  bad_header[0] ^= 0xFF;
  EXPECT_EQ(unpack_frame(frame_of(0x02, bad_header)).error().text(), "data error");

  const Bytes dictionary{'i', 'q', 'i', 'q'};
  const auto needs_dict = unpack_frame(frame_of(0x02, deflate_bytes(Bytes{'i', 'q'}, {.dictionary = dictionary})));
  EXPECT_EQ(needs_dict.error().text(), "need dictionary");
}

TEST(DecompressZlib, LimitIsExact) {
  const Bytes exact(kMaxInflatedPayload, 0);
  const auto ok = decompress_zlib(deflate_bytes(exact), kMaxInflatedPayload);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), kMaxInflatedPayload);

  const Bytes over(kMaxInflatedPayload + 1, 0);
  const auto too_big = unpack_frame(frame_of(0x02, deflate_bytes(over)));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), "decompressed payload exceeds 16777216 bytes");

  // A small limit bounds what is held, too.
  const auto small = decompress_zlib(deflate_bytes(Bytes(100000, 7)), 1000);
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().is(IoKind::InvalidData));
  EXPECT_EQ(small.error().message(), "decompressed payload exceeds 1000 bytes");
}

TEST(ZlibPoolSlots, ReusesOneIdleInflaterPerThread) {
  std::thread([] {
    EXPECT_EQ(ZlibPool::idle(), nullptr);
    auto first = ZlibPool::take();
    const Inflater* first_ptr = first.get();
    ZlibPool::give_back(std::move(first));
    EXPECT_EQ(ZlibPool::idle(), first_ptr);
    const Bytes body = deflate_bytes(Bytes{1, 2, 3});
    ASSERT_TRUE(decompress_zlib(body, 100));
    ASSERT_TRUE(decompress_zlib(body, 100));
    EXPECT_EQ(ZlibPool::idle(), first_ptr);

    auto a = ZlibPool::take();
    auto b = ZlibPool::take();
    EXPECT_EQ(a.get(), first_ptr);
    EXPECT_NE(b.get(), first_ptr);
    EXPECT_EQ(ZlibPool::idle(), nullptr);
    ZlibPool::give_back(std::move(b));
    const Inflater* kept = ZlibPool::idle();
    ZlibPool::give_back(std::move(a));
    EXPECT_EQ(ZlibPool::idle(), kept);
  }).join();
}

TEST(InflateReaderSteps, ReadToEndAndMisuse) {
  Bytes data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes body = deflate_bytes(data);
  {
    InflateReader reader(body, 4096, 4096, kMaxInflatedPayload);
    ASSERT_TRUE(reader.read());
    const std::size_t first = reader.unconsumed().size();
    ASSERT_GT(first, 0u);
    reader.consume(first);
    const auto rest = reader.read_to_end();
    ASSERT_TRUE(rest) << rest.error().message();
    EXPECT_EQ(*rest, Bytes(data.begin() + static_cast<std::ptrdiff_t>(first), data.end()));
    const auto again = reader.read();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(IoKind::Other));
    EXPECT_EQ(again.error().message(), "InflateReader used after pool return");
  }
  InflateReader cut(ByteView(body).first(body.size() - 4), 4096, 4096, kMaxInflatedPayload);
  const auto truncated = cut.read_to_end();
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(), "zlib stream truncated (no terminator)");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
