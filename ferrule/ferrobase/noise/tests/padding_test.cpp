#include "ferrule/ferrobase/noise/src/padding.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/handshake.pb.h"

namespace ferrule::ferrobase::noise {
namespace {

Bytes encoded(const google::protobuf::MessageLite& message) {
  const auto text = message.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

/// A record whose encoding is `size` bytes long (size >= 3, < 16386).
ferrule::ferroschema::NoiseCert record_of_size(std::size_t size) {
  ferrule::ferroschema::NoiseCert cert;
  const auto body = size - (size - 1 > 129 ? 3 : 2);
  cert.set_details(std::string(body, 'd'));
  EXPECT_EQ(cert.ByteSizeLong(), size);
  return cert;
}

bool ends_with_padding(const Bytes& bytes, std::size_t n) {
  if (bytes.size() < n) return false;
  for (std::size_t i = bytes.size() - n; i < bytes.size(); ++i) {
    if (bytes[i] != n) return false;
  }
  return true;
}

TEST(PaddingTest, PadLengthFromRandomValue) {
  EXPECT_EQ(padding::pad_len_from(0x00000000), 1);
  EXPECT_EQ(padding::pad_len_from(0xABCDEF10), 1);
  EXPECT_EQ(padding::pad_len_from(0x0000000F), 16);
  EXPECT_EQ(padding::pad_len_from(0xFFFFFFFF), 16);
  EXPECT_EQ(padding::pad_len_from(0x000000F3), 4);
}

TEST(PaddingTest, RandomLengthsStayInRangeAndVary) {
  std::set<int> seen;
  for (int i = 0; i < 2'000; ++i) {
    const auto n = padding::random_pad_len();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 16);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(PaddingTest, PadBytesExtendsInPlace) {
  Bytes bytes = {1, 2, 3};
  auto& same = padding::pad_bytes(bytes);
  EXPECT_EQ(&same, &bytes);
  const auto n = bytes.size() - 3;
  ASSERT_GE(n, 1u);
  ASSERT_LE(n, 16u);
  EXPECT_TRUE(ends_with_padding(bytes, n));
  EXPECT_EQ(bytes[0], 1);
}

TEST(PaddingTest, ContextInfoIsFieldThirtyFiveBeforeThePadding) {
  ferrule::ferroschema::HandshakeMessage message;
  message.mutable_client_hello()->set_ephemeral(std::string(32, 'e'));
  const auto context = record_of_size(200);
  const auto out = padding::encode_padded_with_context(message, &context, 5);

  auto expected = encoded(message);
  const Bytes head = {0x9A, 0x02, 0xC8, 0x01};
  expected.insert(expected.end(), head.begin(), head.end());
  const auto body = encoded(context);
  expected.insert(expected.end(), body.begin(), body.end());
  expected.insert(expected.end(), 5, 5);
  EXPECT_EQ(out, expected);

  // The result decodes as the message again: field 35 is an unknown field
  // to this record, and protobuf skips it; only the padding is extra.
  const auto raw = padding::pad_raw_with_context(encoded(message), &context, 5);
  EXPECT_EQ(raw, out);
}

TEST(PaddingTest, WithoutContextTheLayoutsAgree) {
  ferrule::ferroschema::HandshakeMessage message;
  message.mutable_server_hello()->set_payload("payload");
  const auto plain = padding::encode_padded_with_context(message, nullptr, 16);
  auto expected = encoded(message);
  expected.insert(expected.end(), 16, 16);
  EXPECT_EQ(plain, expected);

  const auto random = padding::encode_padded(message);
  const auto n = random.size() - encoded(message).size();
  EXPECT_TRUE(ends_with_padding(random, n));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 16, random.begin()));
}

TEST(PaddingTest, EmptyRawMessageGivesPaddingOnly) {
  EXPECT_EQ(padding::pad_raw_with_context({}, nullptr, 3), (Bytes{3, 3, 3}));
  const auto random = padding::pad_raw_with_context({}, nullptr);
  ASSERT_FALSE(random.empty());
  EXPECT_TRUE(ends_with_padding(random, random.size()));
}

TEST(PaddingTest, ContextSizeVarintBoundaries) {
  ferrule::ferroschema::HandshakeMessage message;
  for (const std::size_t size : {3u, 127u, 128u, 16'383u, 16'384u}) {
    const auto context = record_of_size(size);
    const auto out = padding::pad_raw_with_context({}, &context, 1);
    const std::size_t varint = size < 128 ? 1 : size < 16'384 ? 2 : 3;
    ASSERT_EQ(out.size(), 2 + varint + size + 1) << size;
    EXPECT_EQ(out[0], 0x9A);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2] & 0x7F, size & 0x7F) << size;
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::noise
