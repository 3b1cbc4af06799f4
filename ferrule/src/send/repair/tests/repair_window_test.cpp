#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/repair/phash_mismatch.h"

namespace ferrule::send::repair {
namespace {

TEST(PhashRepairWindow, MinutesWhenPositiveElseFiveMinutesAndSaturating) {
  struct Case {
    std::int64_t minutes;
    std::chrono::nanoseconds window;
  };
  for (const auto& c : {Case{0, std::chrono::seconds(300)}, Case{-3, std::chrono::seconds(300)},
                        Case{2, std::chrono::seconds(120)}, Case{5, std::chrono::seconds(300)},
                        Case{std::numeric_limits<std::int64_t>::max(), std::chrono::nanoseconds::max()}}) {
    EXPECT_EQ(repair_window(c.minutes), c.window) << c.minutes;
  }
}

TEST(GroupRefreshResults, KeptUntilTheirTimeAndPerConnection) {
  ferrule::send::group::RefreshResults results;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  results.put(7, "g1", true, t0 + std::chrono::seconds(60), t0);
  results.put(7, "g2", false, t0 + std::chrono::seconds(5), t0);
  EXPECT_EQ(results.get(7, "g1", t0 + std::chrono::seconds(59)), true);
  EXPECT_EQ(results.get(7, "g2", t0 + std::chrono::seconds(4)), false);
  EXPECT_EQ(results.get(8, "g1", t0), std::nullopt);
  EXPECT_EQ(results.get(7, "g2", t0 + std::chrono::seconds(5)), std::nullopt);
  // Expired entries go with the next write.
  results.put(7, "g3", true, t0 + std::chrono::seconds(200), t0 + std::chrono::seconds(100));
  EXPECT_EQ(results.size(), 1U);
}

}  // namespace
}  // namespace ferrule::send::repair
