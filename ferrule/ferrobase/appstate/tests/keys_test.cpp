#include "ferrule/ferrobase/appstate/keys.h"
#include "testkit/support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrule::ferrobase::appstate {
namespace {

std::vector<std::uint8_t> expk_counting(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// Expected values computed independently with RFC 5869 HKDF-SHA256 (salt of
// 32 zero bytes, info "ZaravUzu Mutation Keys", 160 bytes of output).
TEST(AppStateKeyExpansion, MatchesHkdfVectors) {
  const struct {
    std::vector<std::uint8_t> key_data;
    std::array<const char*, 5> keys;
  } cases[] = {
      {expk_counting(32),
       {"279a6eeb8d61b0cfaf9e4e4807d28bd343157e3ec5d3e4648ee6beedc3e425a4",
        "b9c330f203be2eb6e2afdc92dc6106caac85ea539b445226d5b74fd5051d543e",
        "9b16f13f71ea6242c3e1a1b932305609bac4179a78ad998d4248eb90723aa8e2",
        "e835dad5e60080ab37b4646ce2116eaff69ad53c22a1f047b55709e57d947d09",
        "2180f1c98331932592bbef384a140549e818dbfcbd88fa93f1957d5871c2aacb"}},
      {{},
       {"87bb03a3a2850ee104588951447883176871f7515c92b85c4c22472a3a8cf2e3",
        "2e8fb8bcf494deba80bfd71e1a6a1e783aa79fcbcfdde4708338f57d54cf3786",
        "a4377d5bea5c84e74508214c2020f453fc984a396b02c31108048976b9081d73",
        "876453843a2a3d2890c4f7cdc7dac41bbb15db04ef0f5e9c5ba0d73d02d98863",
        "01bff3e4035d0338e5a38e98c609d8028f407fe3fbd5b90344ee3cf1d0e94703"}},
      {std::vector<std::uint8_t>(100, 0xAB),
       {"b1e459c4e3359a2bb9106340bf44a76ae2c6e8aa96f4aabdc2a86f9fa8cc658e",
        "485ff5be3eff22c7d0dc34abcf3c503194b6c2e20a8fb86fffd0dbd83a0a005e",
        "7a0b32275c02ef8eeee8bf7a0455942539abd0943c73649d38b8949c8b4a66e9",
        "5ebcd73b46a5192f46e7c589954edd2a6e8680ccd689267be75e295e34380167",
        "a782db59821debfc64dd33724cf367469dec0f80d38a9fe41820d692e7334b95"}},
  };
  for (const auto& c : cases) {
    const auto keys = keys::expand_app_state_keys(c.key_data);
    SCOPED_TRACE(c.key_data.size());
    EXPECT_EQ(testkit::support::lower_hex(keys.index_key), c.keys[0]);
    EXPECT_EQ(testkit::support::lower_hex(keys.value_encryption_key), c.keys[1]);
    EXPECT_EQ(testkit::support::lower_hex(keys.value_mac_key), c.keys[2]);
    EXPECT_EQ(testkit::support::lower_hex(keys.snapshot_mac_key), c.keys[3]);
    EXPECT_EQ(testkit::support::lower_hex(keys.patch_mac_key), c.keys[4]);
  }
}

TEST(AppStateKeyExpansion, IsDeterministicAndDependsOnEveryByte) {
  const auto data = expk_counting(32);
  const auto first = keys::expand_app_state_keys(data);
  // The cached zero-salt state is copied, never consumed: repeats agree.
  EXPECT_EQ(keys::expand_app_state_keys(data), first);
  EXPECT_EQ(keys::expand_app_state_keys(data), first);
  auto flipped = data;
  flipped.back() ^= 1;
  const auto other = keys::expand_app_state_keys(flipped);
  EXPECT_NE(other.index_key, first.index_key);
  EXPECT_NE(other.patch_mac_key, first.patch_mac_key);
  // One more byte is different key data.
  auto longer = data;
  longer.push_back(0);
  EXPECT_NE(keys::expand_app_state_keys(longer), first);
}

}  // namespace
}  // namespace ferrule::ferrobase::appstate
