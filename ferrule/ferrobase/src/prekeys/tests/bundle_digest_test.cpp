// Tests of the key-bundle digest helpers: varints, the public key of a
// stored pre-key record, and the SHA-1 over the bundle.
#include "ferrule/ferrobase/src/prekeys/bundle_digest.h"

#include <gtest/gtest.h>

#include <vector>

#include <openssl/sha.h>

namespace ferrule::ferrobase::prekeys {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BundleDigestVarint, TenBytesAtMostAndNoOverflow) {
  const struct {
    Bytes input;
    std::optional<std::pair<std::uint64_t, std::size_t>> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{0x00}, std::pair<std::uint64_t, std::size_t>{0, 1}},
      {{0x96, 0x01, 0xFF}, std::pair<std::uint64_t, std::size_t>{150, 2}},
      {{0x80, 0x80}, std::nullopt},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       std::pair<std::uint64_t, std::size_t>{~0ULL, 10}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, std::nullopt},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_varint(c.input), c.expected) << c.input.size();
}

TEST(BundleDigestRecord, TheLastFieldTwoOrNothingWhenMalformed) {
  // id (field 1, varint), public key (field 2), private key (field 3), a
  // fixed32 (field 5), a fixed64 (field 6), then field 2 again.
  const Bytes twice = {0x08, 0x07, 0x12, 0x02, 'a', 'b', 0x1A, 0x01, 'p', 0x2D, 1,    2,   3,   4,
                       0x31, 1,    2,    3,    4,   5,   6,    7,    8,   0x12, 0x03, 'x', 'y', 'z'};
  const auto found = record_public_key(twice);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Bytes(found->begin(), found->end()), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(found->data(), twice.data() + 25);  // a view into the record

  const Bytes broken_after = {0x12, 0x02, 'a', 'b', 0x1A, 0x05, 'p'};
  EXPECT_FALSE(record_public_key(broken_after).has_value());
  const Bytes group_wire_type = {0x12, 0x01, 'a', 0x1B};
  EXPECT_FALSE(record_public_key(group_wire_type).has_value());
  const Bytes no_field_two = {0x08, 0x01};
  EXPECT_FALSE(record_public_key(no_field_two).has_value());
  EXPECT_FALSE(record_public_key(Bytes{}).has_value());
  const Bytes varint_field_two = {0x10, 0x05};
  EXPECT_FALSE(record_public_key(varint_field_two).has_value());
}

TEST(BundleDigestHash, Sha1OverTheKeysInOrderWithoutSeparators) {
  const Bytes identity(32, 1);
  const Bytes signed_key(32, 2);
  const Bytes signature(64, 3);
  Bytes concatenated;
  concatenated.insert(concatenated.end(), identity.begin(), identity.end());
  concatenated.insert(concatenated.end(), signed_key.begin(), signed_key.end());
  concatenated.insert(concatenated.end(), signature.begin(), signature.end());
  ASSERT_EQ(concatenated.size(), 128U);
  std::array<std::uint8_t, 20> expected{};
  SHA1(concatenated.data(), concatenated.size(), expected.data());
  EXPECT_EQ(bundle_digest(identity, signed_key, signature, {}), expected);

  const Bytes first(33, 4);
  const Bytes second(33, 5);
  const std::vector<std::span<const std::uint8_t>> keys = {second, first};
  concatenated.insert(concatenated.end(), second.begin(), second.end());
  concatenated.insert(concatenated.end(), first.begin(), first.end());
  SHA1(concatenated.data(), concatenated.size(), expected.data());
  EXPECT_EQ(bundle_digest(identity, signed_key, signature, keys), expected);
}

}  // namespace
}  // namespace ferrule::ferrobase::prekeys
