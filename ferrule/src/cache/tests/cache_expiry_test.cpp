// The expiry test every timed cache applies to its entries: age against
// time to live, idleness against time to idle, both at nanosecond
// precision, ages that never go negative when the clock steps back.
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/cache/portable_cache_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using testing::ManualCacheClock;
using testkit::support::run_task;
using Cache = PortableCache<std::string, int>;
constexpr std::uint64_t kSecond = 1'000'000'000;

struct LimitCase {
  std::string name;
  std::uint64_t elapsed_ns = 0;
  CacheDuration limit;
  bool reached = false;
};

TEST(CacheExpiry, AnAgeReachesItsLimitAtEqualityToTheNanosecond) {
  const std::vector<LimitCase> cases = {
      {"exactly the limit", 5 * kSecond + 7, {5, 7}, true},
      {"one nanosecond younger", 5 * kSecond + 6, {5, 7}, false},
      {"more whole seconds, fewer nanoseconds", 6 * kSecond, {5, 999'999'999}, true},
      {"fewer whole seconds, more nanoseconds", 4 * kSecond + 999'999'999, {5, 0}, false},
      {"zero limit", 0, {0, 0}, true},
      {"largest age", UINT64_MAX, {UINT64_MAX / kSecond, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limit_reached(c.elapsed_ns, c.limit), c.reached) << c.name;
  }
}

TEST(CacheExpiry, ACacheWithoutLimitsNeverExpiresAnEntry) {
  ManualCacheClock clock;
  PortableCacheOptions<int> options;
  options.clock = clock.clock();
  Cache cache(options);
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    co_await cache.insert("a", 1);
    clock.set_nanos(UINT64_MAX);
    EXPECT_EQ(co_await cache.get("a"), 1);
  }());
}

TEST(CacheExpiry, OnlyATimeToIdleIgnoresTheInsertionTime) {
  ManualCacheClock clock;
  PortableCacheOptions<int> options;
  options.clock = clock.clock();
  options.time_to_idle = CacheDuration{4, 0};
  Cache cache(options);
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    co_await cache.insert("a", 1);
    for (const double at : {3.0, 6.0, 9.0, 12.0}) {
      clock.set_secs(at);
      EXPECT_EQ(co_await cache.get("a"), 1) << "hit at " << at << " s";
    }
    clock.set_secs(16);
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
  }());
}

TEST(CacheExpiry, AClockStepBackwardsCountsAsAgeZero) {
  ManualCacheClock clock;
  PortableCacheOptions<int> options;
  options.clock = clock.clock();
  options.time_to_live = CacheDuration{5, 0};
  Cache cache(options);
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    clock.set_secs(100);
    co_await cache.insert("a", 1);
    clock.set_secs(50);
    EXPECT_EQ(co_await cache.get("a"), 1);
    clock.set_nanos(105 * kSecond - 1);
    EXPECT_EQ(co_await cache.get("a"), 1);
    clock.set_secs(105);
    EXPECT_EQ(co_await cache.get("a"), std::nullopt);
  }());
}

}  // namespace
}  // namespace ferrule::cache
