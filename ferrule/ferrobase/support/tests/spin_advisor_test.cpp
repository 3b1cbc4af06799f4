#include "ferrule/ferrobase/support/spin_advisor.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::support {
namespace {

TEST(SpinAdvisorTest, StopsAfterMissesAndRetriesNowAndThen) {
  SpinAdvisor advisor;
  // Spins while they pay off.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(advisor.should_spin());
    advisor.on_hit();
  }
  // A run of misses stops spinning...
  for (int i = 0; i < SpinAdvisor::kMissesTolerated; ++i) {
    ASSERT_TRUE(advisor.should_spin()) << i;
    advisor.on_miss();
  }
  for (int i = 1; i < SpinAdvisor::kRetryAfter; ++i) EXPECT_FALSE(advisor.should_spin()) << i;
  // ...until a retry; a retry that misses stops it again at once.
  ASSERT_TRUE(advisor.should_spin());
  advisor.on_miss();
  EXPECT_FALSE(advisor.should_spin());
  for (int i = 2; i < SpinAdvisor::kRetryAfter; ++i) EXPECT_FALSE(advisor.should_spin()) << i;
  // A retry that hits restores the full allowance.
  ASSERT_TRUE(advisor.should_spin());
  advisor.on_hit();
  for (int i = 0; i < SpinAdvisor::kMissesTolerated; ++i) {
    ASSERT_TRUE(advisor.should_spin()) << i;
    advisor.on_miss();
  }
  EXPECT_FALSE(advisor.should_spin());
}

}  // namespace
}  // namespace ferrule::ferrobase::support
