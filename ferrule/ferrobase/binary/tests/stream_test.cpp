#include "ferrule/ferrobase/binary/src/stream.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/tests/deflate_bytes.h"
#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::deflate_bytes;
using testing::Wire;
using K = BinaryError::Kind;

SharedBytes compressed_frame(const Wire& wire, bool finish = true) {
  return testing::frame_of(0x02, testing::deflate_bytes(wire.bytes(), {.finish = finish}));
}

Wire root_with_children(std::size_t n) {
  Wire wire = Wire().list(2).tok("iq").list(n);
  for (std::size_t i = 0; i < n; ++i) wire.append(Wire().list(3).tok("item").tok("id").raw(std::to_string(i)));
  return wire;
}

NodeStream open(const SharedBytes& frame) {
  auto stream = NodeStream::create(frame);
  EXPECT_TRUE(stream);
  return std::move(*stream);
}

TEST(NodeStreamWalk, RootWithoutChildren) {
  for (const auto& frame : {Wire().list(1).tok("iq").frame(), compressed_frame(Wire().list(1).tok("iq"))}) {
    auto stream = open(frame);
    auto root = stream.next();
    ASSERT_TRUE(root && *root);
    EXPECT_EQ((*root)->tag, "iq");
    auto none = stream.next();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(stream.leave());
    EXPECT_TRUE(stream.finish());
  }
}

TEST(NodeStreamWalk, ChildrenInOrder) {
  const auto wire = root_with_children(3);
  for (const auto& frame : {wire.frame(), compressed_frame(wire)}) {
    auto stream = open(frame);
    ASSERT_TRUE(testing::got(stream.next()));
    for (int i = 0; i < 3; ++i) {
      auto child = stream.next();
      ASSERT_TRUE(child && *child) << i;
      EXPECT_EQ((*child)->attrs[0].value.string()->view(), std::to_string(i));
      ASSERT_TRUE(stream.leave());
    }
    EXPECT_TRUE(testing::ended(stream.next()));
    EXPECT_TRUE(stream.finish());
  }
}

TEST(NodeStreamWalk, SubtreesAndEarlyFinish) {
  const auto wire = root_with_children(50);
  auto stream = open(compressed_frame(wire));
  ASSERT_TRUE(testing::got(stream.next()));
  auto first = stream.next_subtree();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->attr_text("id")->view(), "0");
  EXPECT_TRUE(stream.finish());

  auto whole = open(wire.frame());
  auto root = whole.next_subtree();
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->children()->size(), 50u);
  EXPECT_TRUE(testing::ended(whole.next_subtree()));
  EXPECT_TRUE(whole.finish());

  auto untouched = open(wire.frame());
  EXPECT_TRUE(untouched.finish());

  // Entering the root and finishing at once skips all its children.
  for (const auto& frame : {wire.frame(), compressed_frame(wire)}) {
    auto entered = open(frame);
    ASSERT_TRUE(testing::got(entered.next()));
    EXPECT_TRUE(entered.finish());
  }
}

TEST(NodeStreamErrors, LeftoverTruncationAndDepth) {
  Wire extra = Wire().list(1).tok("iq");
  extra.byte(0x00);
  auto leftover = open(extra.frame());
  ASSERT_TRUE(testing::got(leftover.next()));
  const auto finished = leftover.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), K::LeftoverData);
  EXPECT_EQ(finished.error().count(), 1u);

  auto compressed_leftover = open(compressed_frame(extra));
  EXPECT_EQ(compressed_leftover.finish().error().kind(), K::LeftoverData);

  // The root's bytes are all there but the zlib stream has no end.
  auto unterminated = open(compressed_frame(root_with_children(2), /*finish=*/false));
  auto root = unterminated.next_subtree();
  ASSERT_TRUE(root && *root) << root.error();
  const auto end = unterminated.finish();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), K::Zlib);
  EXPECT_EQ(end.error().text(), "zlib stream truncated");

  const auto full = root_with_children(3).bytes();
  Wire half;
  for (std::size_t i = 0; i + 3 < full.size(); ++i) half.byte(full[i]);
  auto short_stream = open(half.frame());
  ASSERT_TRUE(testing::got(short_stream.next()));
  EXPECT_EQ(short_stream.finish().error().kind(), K::UnexpectedEof);

  EXPECT_EQ(NodeStream::create(SharedBytes()).error().kind(), K::EmptyData);
}

Wire nested(std::size_t levels) {
  Wire wire;
  for (std::size_t i = 0; i + 1 < levels; ++i) wire.list(2).tok("iq").list(1);
  wire.list(1).tok("iq");
  return wire;
}

TEST(NodeStreamErrors, DepthLimit) {
  auto ok = open(nested(128).frame());
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(testing::got(ok.next())) << i;
  EXPECT_TRUE(ok.finish());

  auto deep = open(nested(129).frame());
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(testing::got(deep.next())) << i;
  EXPECT_EQ(deep.next().error().kind(), K::MaxDepthExceeded);
}

TEST(NodeStreamInflate, IntoDecompressed) {
  const auto wire = root_with_children(20);
  const auto fresh = std::move(open(compressed_frame(wire))).into_decompressed();
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ(**fresh, wire.bytes());

  auto after_root = open(compressed_frame(wire));
  ASSERT_TRUE(testing::got(after_root.next()));
  const auto whole = std::move(after_root).into_decompressed();
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, wire.bytes());

  auto after_two = open(compressed_frame(wire));
  ASSERT_TRUE(testing::got(after_two.next()));
  ASSERT_TRUE(testing::got(after_two.next()));
  EXPECT_FALSE(std::move(after_two).into_decompressed().has_value());

  EXPECT_FALSE(std::move(open(wire.frame())).into_decompressed().has_value());
}

TEST(NodeStreamInflate, InflationStopsAtTheLimit) {
  // A node announcing 17 MiB of bytes, all present in a small zlib stream.
  const std::size_t len = 17u << 20;
  Wire bomb = Wire().list(2).tok("iq").b({wire::kBinary32, static_cast<std::uint8_t>(len >> 24),
                                          static_cast<std::uint8_t>(len >> 16), 0, 0});
  Bytes body = bomb.bytes();
  body.resize(body.size() + len, 0);
  Bytes frame{0x02};
  const auto compressed = deflate_bytes(body);
  frame.insert(frame.end(), compressed.begin(), compressed.end());
  auto stream = open(SharedBytes(std::move(frame)));
  const auto root = stream.next_subtree();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), K::Zlib);
  EXPECT_EQ(root.error().text(), "decompressed payload exceeds 16777216 bytes");
}

TEST(NodeStreamInflate, LargePayloadReadInSteps) {
  // Many children bigger than the stream's first buffer: each refill retries
  // the node from its start.
  Wire full = Wire().list(2).tok("iq").list(200);
  for (int i = 0; i < 200; ++i) {
    full.list(2).tok("item").b({wire::kBinary20, 0, 0x01, 0x2C});
    for (int j = 0; j < 300; ++j) full.byte(static_cast<std::uint8_t>(i + j));
  }
  auto stream = open(compressed_frame(full));
  ASSERT_TRUE(testing::got(stream.next()));
  int seen = 0;
  while (true) {
    auto child = stream.next_subtree();
    ASSERT_TRUE(child) << child.error();
    if (!*child) break;
    ASSERT_EQ((*child)->bytes()->size(), 300u);
    EXPECT_EQ((*(*child)->bytes())[0], static_cast<std::uint8_t>(seen));
    ++seen;
  }
  EXPECT_EQ(seen, 200);
  EXPECT_TRUE(stream.finish());
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
