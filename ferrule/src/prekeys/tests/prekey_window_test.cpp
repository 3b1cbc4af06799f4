// prekey_window_test.cpp - the window plans, the clamp and the pauses.
#include <gtest/gtest.h>

#include "ferrule/src/prekeys/prekey_upload.h"
#include "ferrule/src/prekeys/prekey_window.h"

namespace ferrule::prekeys {
namespace {

TEST(PrekeyWindowTest, WantedCountIsClampedToFiveAndTheSixteenBitLimit) {
  const std::pair<std::size_t, std::uint32_t> cases[] = {{0, 5}, {3, 5}, {5, 5}, {6, 6}, {65'535, 65'535}, {70'000, 65'535}};
  for (const auto& [given, clamped] : cases) EXPECT_EQ(clamp_wanted(given), clamped) << given;
}

TEST(PrekeyWindowTest, BatchPlans) {
  struct Case {
    const char* name;
    std::uint32_t next, first, max_id, wanted;
    BatchPlan plan;
  };
  const Case cases[] = {
      {"new device", 0, 0, 0, 50, {.start = 1, .reuse = 0, .fresh = 50, .first_fresh = 1, .end = 51, .initialising = true}},
      {"legacy counter below the stored ids", 812, 0, 900, 50,
       {.start = 901, .reuse = 0, .fresh = 50, .first_fresh = 901, .end = 951, .initialising = true}},
      {"window partly reused", 130, 100, 129, 50, {.start = 100, .reuse = 30, .fresh = 20, .first_fresh = 130, .end = 150}},
      {"window covers the batch", 130, 100, 129, 20, {.start = 100, .reuse = 20, .fresh = 0, .first_fresh = 130, .end = 130}},
      {"batch from the window start passes the top", 16'777'210, 16'777'200, 16'777'209, 20,
       {.start = 1, .reuse = 0, .fresh = 20, .first_fresh = 1, .end = 21}},
      {"fresh keys would pass the top", 16'777'215, 16'777'190, 16'777'214, 50,
       {.start = 1, .reuse = 0, .fresh = 50, .first_fresh = 1, .end = 51}},
      {"uninitialised near the top restarts at one", 0, 0, 16'777'200, 50,
       {.start = 1, .reuse = 0, .fresh = 50, .first_fresh = 1, .end = 51, .initialising = true}},
      {"first beyond next is uninitialised", 10, 20, 30, 5,
       {.start = 31, .reuse = 0, .fresh = 5, .first_fresh = 31, .end = 36}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_batch(c.next, c.first, c.max_id, c.wanted), c.plan) << c.name;
}

TEST(PrekeyWindowTest, SinglePlansAndConsumption) {
  EXPECT_EQ(plan_single(45, 40, 44), (SinglePlan{.start = 40, .reuse_one = true, .fresh_one = false, .first_fresh = 45}));
  EXPECT_EQ(plan_single(45, 45, 44), (SinglePlan{.start = 45, .reuse_one = false, .fresh_one = true, .first_fresh = 45}));
  EXPECT_EQ(plan_single(0, 0, 0), (SinglePlan{.start = 1, .reuse_one = false, .fresh_one = true, .first_fresh = 1}));
  EXPECT_EQ(plan_single(16'777'217, 16'777'216, 5), (SinglePlan{.start = 1, .fresh_one = true, .first_fresh = 1}));
  EXPECT_EQ(refill_id(45, 40), 45u);
  EXPECT_EQ(refill_id(16'777'216, 16'777'215), 1u);
  EXPECT_EQ(after_consuming(40, 45), (Watermarks{.next = 45, .first = 41}));
  EXPECT_EQ(after_consuming(16'777'215, 16'777'216), (Watermarks{.next = 1, .first = 1}));
}

TEST(PrekeyWindowTest, RetryPausesFollowFibonacciUpTo610Seconds) {
  const std::int64_t expected[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 610, 610};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(retry_pause(i + 1).count(), expected[i]) << i + 1;
}

}  // namespace
}  // namespace ferrule::prekeys
