// Pre-key id allocation: the wrap from the highest 24-bit id back to 1, and
// ids still held by stored keys passed over.
#include "ferrule/ferrobase/src/iq/prekeys/pre_key_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ferrule::ferrobase::iq::prekeys {
namespace {

TEST(PreKeyIds, NextIdWrapsFromTheHighestToOne) {
  EXPECT_EQ(next_pre_key_id(1), 2u);
  EXPECT_EQ(next_pre_key_id(kMaxPreKeyId - 1), kMaxPreKeyId);
  EXPECT_EQ(next_pre_key_id(kMaxPreKeyId), 1u);
  EXPECT_EQ(next_pre_key_id(0), 1u);
  EXPECT_EQ(next_pre_key_id(kPreKeyIdLimit + 5), 1u);
}

TEST(PreKeyIds, AllocationAcrossTheWrapSkipsLiveIds) {
  const struct {
    std::string name;
    std::uint32_t first;
    std::size_t count;
    std::set<std::uint32_t> live;
    std::vector<std::uint32_t> ids;
    std::uint32_t next;
  } cases[] = {
      {"inside the window", 10, 3, {}, {10, 11, 12}, 13},
      {"up to the highest id", kMaxPreKeyId - 1, 2, {}, {kMaxPreKeyId - 1, kMaxPreKeyId}, 1},
      {"across the wrap", kMaxPreKeyId - 1, 4, {}, {kMaxPreKeyId - 1, kMaxPreKeyId, 1, 2}, 3},
      {"live low ids after the wrap are passed over", kMaxPreKeyId, 3, {1, 2, 4}, {kMaxPreKeyId, 3, 5}, 6},
      {"live ids before the wrap are passed over", kMaxPreKeyId - 2, 2, {kMaxPreKeyId - 2, kMaxPreKeyId},
       {kMaxPreKeyId - 1, 1}, 2},
      {"a start past the window begins at 1", kPreKeyIdLimit + 3, 2, {}, {1, 2}, 3},
      {"a start of 0 begins at 1", 0, 1, {1}, {2}, 3},
      {"nothing asked", 7, 0, {}, {}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = allocate_pre_key_ids(c.first, c.count, [&](std::uint32_t id) { return c.live.contains(id); });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->ids, c.ids);
    EXPECT_EQ(run->next, c.next);
    for (const auto id : run->ids) {
      EXPECT_TRUE(is_wire_pre_key_id(id));
      EXPECT_FALSE(c.live.contains(id));
    }
  }
}

TEST(PreKeyIds, FailsWhenTheWindowHasTooFewFreeIds) {
  // Every id but 5 is live: one id can be had, two cannot.
  const LivePreKeyId all_but_five = [](std::uint32_t id) { return id != 5; };
  const auto one = allocate_pre_key_ids(kMaxPreKeyId, 1, all_but_five);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->ids, std::vector<std::uint32_t>{5});
  const auto two = allocate_pre_key_ids(kMaxPreKeyId, 2, all_but_five);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "no free pre-key id left");
  EXPECT_FALSE(allocate_pre_key_ids(1, std::size_t{kMaxPreKeyId} + 1, {}).has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::prekeys
