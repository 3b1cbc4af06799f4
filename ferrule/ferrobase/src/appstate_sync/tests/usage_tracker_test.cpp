#include "ferrule/ferrobase/src/appstate_sync/usage_tracker.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

namespace ferrule::ferrobase::appstate_sync {
namespace {

/// A tracker with `waiters` waiters that count their wakes in `woken`.
std::shared_ptr<UsageTracker> tracker_with_waiters(int waiters, int& woken) {
  auto tracker = std::make_shared<UsageTracker>();
  for (int i = 0; i < waiters; ++i) tracker->add_waiter([&woken] { ++woken; });
  return tracker;
}

TEST(UsageTracker, ReleasingTheLastHolderWakesEveryWaiter) {
  int woken = 0;
  auto tracker = tracker_with_waiters(3, woken);
  {
    auto guard = UsageTracker::acquire(tracker, 10);
    EXPECT_EQ(tracker->active(), 1U);
    EXPECT_EQ(tracker->in_use(), 10U);
  }
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(tracker->active(), 0U);
  EXPECT_EQ(tracker->in_use(), 0U);
}

TEST(UsageTracker, ReleasingOneOfThreeHoldersWakesNobody) {
  int woken = 0;
  auto tracker = tracker_with_waiters(2, woken);
  auto a = UsageTracker::acquire(tracker, 1);
  auto b = UsageTracker::acquire(tracker, 2);
  std::optional<UsageGuard> c(UsageTracker::acquire(tracker, 4));
  c.reset();
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(tracker->active(), 2U);
  EXPECT_EQ(tracker->in_use(), 3U);
  b.release();
  EXPECT_EQ(woken, 0);  // two were active before this release
  a.release();
  EXPECT_EQ(woken, 2);  // the last one
  UsageTracker::acquire(tracker, 1).release();
  EXPECT_EQ(woken, 2);  // waiters are woken once and then gone
}

TEST(UsageTracker, AGuardOfAnOlderGenerationChangesNothingAndWakesNobody) {
  int woken = 0;
  auto tracker = tracker_with_waiters(1, woken);
  auto old_guard = UsageTracker::acquire(tracker, 5);
  tracker->reset();
  auto current = UsageTracker::acquire(tracker, 7);
  old_guard.release();
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(tracker->active(), 1U);
  EXPECT_EQ(tracker->in_use(), 7U);
}

TEST(UsageTracker, TheTotalSaturatesAndNeverGoesBelowZero) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  int woken = 0;
  auto tracker = tracker_with_waiters(1, woken);
  auto huge = UsageTracker::acquire(tracker, kMax);
  auto small = UsageTracker::acquire(tracker, 5);
  EXPECT_EQ(tracker->in_use(), kMax);  // no wrap-around
  small.release();
  EXPECT_EQ(tracker->in_use(), kMax - 5);
  huge.release();  // more than is left in use
  EXPECT_EQ(tracker->in_use(), 0U);
  EXPECT_EQ(woken, 1);
}

TEST(UsageTracker, AGuardIsReleasedOnceWhateverIsDoneWithIt) {
  int woken = 0;
  auto tracker = tracker_with_waiters(0, woken);
  auto keep = UsageTracker::acquire(tracker, 1);
  auto guard = UsageTracker::acquire(tracker, 2);
  auto moved = std::move(guard);
  moved.release();
  moved.release();
  EXPECT_EQ(tracker->active(), 1U);
  EXPECT_EQ(tracker->in_use(), 1U);
  moved = UsageTracker::acquire(tracker, 4);
  moved = UsageTracker::acquire(tracker, 8);  // the replaced guard is released
  EXPECT_EQ(tracker->active(), 2U);
  EXPECT_EQ(tracker->in_use(), 9U);
}

TEST(UsageTracker, AWaiterMayUseTheTrackerWhenWoken) {
  auto tracker = std::make_shared<UsageTracker>();
  std::uint64_t seen_active = 99;
  tracker->add_waiter([&] { seen_active = tracker->active(); });
  UsageTracker::acquire(tracker, 1).release();
  EXPECT_EQ(seen_active, 0U);
}

}  // namespace
}  // namespace ferrule::ferrobase::appstate_sync
