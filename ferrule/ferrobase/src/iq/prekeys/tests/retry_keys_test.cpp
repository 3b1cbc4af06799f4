#include "ferrule/ferrobase/src/iq/prekeys/retry_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace ferrule::ferrobase::iq::prekeys::retry_receipt {
namespace {

PublicKey rk_key(std::uint8_t fill) {
  PublicKey key{};
  key.fill(fill);
  return key;
}

const Bytes& rk_bytes_of(const Node& node) { return std::get<Bytes>(*node.content); }

TEST(RetryKeys, ChildrenInOrder) {
  const Bytes signature(64, 0x33);
  const Bytes identity_blob{9, 8, 7};
  const auto keys = build_keys_node(rk_key(1), 0x010203, rk_key(2), 0x0A0B0C, rk_key(3), signature, identity_blob);
  ASSERT_TRUE(keys.has_value()) << keys.error().message();
  EXPECT_EQ(keys->tag.view(), "keys");
  const auto& children = *keys->children();
  ASSERT_EQ(children.size(), 5u);
  std::vector<std::string_view> tags;
  for (const auto& child : children) tags.push_back(child.tag.view());
  EXPECT_EQ(tags, (std::vector<std::string_view>{"type", "identity", "key", "skey", "device-identity"}));
  EXPECT_EQ(rk_bytes_of(children[0]), Bytes{5});
  EXPECT_EQ(rk_bytes_of(children[1]), Bytes(32, 1));
  const auto& key = *children[2].children();
  ASSERT_EQ(key.size(), 2u);
  EXPECT_EQ(rk_bytes_of(key[0]), (Bytes{1, 2, 3}));
  EXPECT_EQ(rk_bytes_of(key[1]), Bytes(32, 2));
  const auto& skey = *children[3].children();
  ASSERT_EQ(skey.size(), 3u);
  EXPECT_EQ(rk_bytes_of(skey[0]), (Bytes{0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(rk_bytes_of(skey[1]), Bytes(32, 3));
  EXPECT_EQ(rk_bytes_of(skey[2]), signature);
  EXPECT_EQ(rk_bytes_of(children[4]), identity_blob);
}

TEST(RetryKeys, IdsOutsideTheWireFormAreRefused) {
  const struct {
    std::uint32_t prekey_id;
    std::uint32_t signed_id;
  } cases[] = {{16777216, 1}, {0, 1}, {1, 16777216}, {1, 0}};
  for (const auto& c : cases) {
    const auto keys = build_keys_node(rk_key(1), c.prekey_id, rk_key(2), c.signed_id, rk_key(3), {}, {});
    EXPECT_FALSE(keys.has_value()) << c.prekey_id << " " << c.signed_id;
  }
  EXPECT_TRUE(build_keys_node(rk_key(1), 16777215, rk_key(2), 1, rk_key(3), {}, {}).has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::prekeys::retry_receipt
