// The client's ChaCha12 generator: the block function agrees with
// libsodium's ChaCha20 at 20 rounds (same code, other round count), the
// 12-round keystream matches the published all-zero test vector, and the
// generator hands out the keystream in order however it is drawn.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/src/client/core/chacha12_random.h"
#include "ferrule/src/client/core/detail/chacha_block.h"
#include "testkit/support/hex.h"

namespace ferrule::client::core {
namespace {

using Key = std::array<std::uint8_t, 32>;

Key patterned_key(std::uint8_t start) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(start + 7 * i);
  return k;
}

TEST(ChaChaBlockTest, TwentyRoundsMatchLibsodiumChaCha20) {
  ASSERT_GE(sodium_init(), 0);
  struct Case {
    std::uint8_t key_start;
    std::uint64_t counter;
    std::uint64_t stream;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {9, 0, 5}, {200, 0xFFFFFFFFull, 0x0102030405060708ull},
                        {33, 0x100000000ull, 1}};
  for (const auto& c : cases) {
    const Key key = patterned_key(c.key_start);
    std::uint8_t ours[64];
    detail::chacha_block(key, c.counter, c.stream, 20, ours);
    std::uint8_t nonce[8];
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(c.stream >> (8 * i));
    std::uint8_t theirs[64] = {};
    crypto_stream_chacha20_xor_ic(theirs, theirs, sizeof(theirs), nonce, c.counter, key.data());
    EXPECT_EQ(testkit::support::lower_hex({ours, 64}), testkit::support::lower_hex({theirs, 64})) << "counter " << c.counter << " stream " << c.stream;
  }
}

TEST(ChaChaBlockTest, TwelveRoundsMatchTheAllZeroKeyVector) {
  std::uint8_t block[64];
  detail::chacha_block(Key{}, 0, 0, 12, block);
  EXPECT_EQ(testkit::support::lower_hex({block, 64}),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
}

TEST(ChaCha12RandomTest, HandsOutTheKeystreamInOrderWhateverTheDrawSizes) {
  const Key seed = patterned_key(3);
  std::vector<std::uint8_t> expected(6 * 64);
  for (std::size_t b = 0; b < 6; ++b) detail::chacha_block(seed, b, 0, 12, expected.data() + 64 * b);

  ChaCha12Random whole(seed);
  std::vector<std::uint8_t> at_once(expected.size());
  whole.fill(at_once.data(), at_once.size());
  EXPECT_EQ(at_once, expected);

  ChaCha12Random pieces(seed);
  std::vector<std::uint8_t> drawn;
  for (const std::size_t n : {1u, 3u, 60u, 200u, 7u, 113u}) {
    std::vector<std::uint8_t> part(n);
    pieces.fill(part.data(), n);
    drawn.insert(drawn.end(), part.begin(), part.end());
  }
  drawn.resize(expected.size());
  pieces.fill(drawn.data() + 384, 0);
  EXPECT_EQ(drawn, expected);
}

TEST(ChaCha12RandomTest, NumbersAreLittleEndianKeystreamWords) {
  const Key seed = patterned_key(11);
  std::uint8_t block[64];
  detail::chacha_block(seed, 0, 0, 12, block);
  ChaCha12Random random(seed);
  const std::uint32_t first = random.next_u32();
  EXPECT_EQ(first, block[0] | block[1] << 8 | block[2] << 16 | static_cast<std::uint32_t>(block[3]) << 24);
  const std::uint64_t second = random.next_u64();
  std::uint64_t want = 0;
  for (int i = 7; i >= 0; --i) want = want << 8 | block[4 + i];
  EXPECT_EQ(second, want);
}

TEST(ChaCha12RandomTest, FreshGeneratorsAreSeededIndependently) {
  auto a = seeded_from_thread_rng();
  auto b = seeded_from_thread_rng();
  std::array<std::uint8_t, 64> x{}, y{};
  a.fill(x.data(), x.size());
  b.fill(y.data(), y.size());
  EXPECT_NE(x, y);
  EXPECT_NE(x, (std::array<std::uint8_t, 64>{}));
}

TEST(ChaCha12RandomTest, AMovedGeneratorContinuesTheStream) {
  const Key seed = patterned_key(5);
  ChaCha12Random reference(seed);
  std::array<std::uint8_t, 100> want{};
  reference.fill(want.data(), want.size());

  ChaCha12Random first(seed);
  std::array<std::uint8_t, 100> got{};
  first.fill(got.data(), 40);
  ChaCha12Random moved(std::move(first));
  moved.fill(got.data() + 40, 60);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ferrule::client::core
