// resend_rate_limiter_test.cpp - the per-group token bucket of retry
// resends under a manual clock.
#include "ferrule/src/retry/handling/resend_rate_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ferrule/ferrobase/support/manual_clock.h"

namespace ferrule::retry::handling {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::Jid;

class ResendLimiterTest : public ::testing::Test {
 protected:
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> clock_ =
      std::make_shared<ferrule::ferrobase::support::ManualClock>();
  Jid group_ = *Jid::parse("120363000000000001@g.zaravuzu.net");
  Jid other_ = *Jid::parse("120363000000000002@g.zaravuzu.net");

  int take(ResendRateLimiter& limiter, const Jid& chat, int times) {
    int allowed = 0;
    for (int i = 0; i < times; ++i) allowed += limiter.try_acquire(chat) ? 1 : 0;
    return allowed;
  }
};

TEST_F(ResendLimiterTest, TwentyAtOnceThenOneEverySixSeconds) {
  ResendRateLimiter limiter(clock_);
  EXPECT_EQ(take(limiter, group_, 20), 20);
  EXPECT_FALSE(limiter.try_acquire(group_));
  EXPECT_EQ(limiter.throttled(), 1U);
  clock_->advance(5s);
  EXPECT_FALSE(limiter.try_acquire(group_));
  clock_->advance(1s);
  EXPECT_TRUE(limiter.try_acquire(group_));
  EXPECT_EQ(take(limiter, other_, 20), 20) << "chats do not share a bucket";
}

TEST_F(ResendLimiterTest, AQuietBucketFillsUpToItsCapacityOnly) {
  ResendRateLimiter limiter(clock_);
  EXPECT_EQ(take(limiter, group_, 20), 20);
  clock_->advance(10min);
  EXPECT_EQ(take(limiter, group_, 25), 20);
}

TEST_F(ResendLimiterTest, CapacityZeroAllowsEverythingWithoutBuckets) {
  ResendRateLimiter limiter(clock_, {.capacity = 0});
  EXPECT_EQ(take(limiter, group_, 100), 100);
  EXPECT_EQ(limiter.bucket_count(), 0U);
}

TEST_F(ResendLimiterTest, AnEvictedChatStartsWithAFullBucket) {
  ResendRateLimiter limiter(clock_, {.max_chats = 1});
  EXPECT_EQ(take(limiter, group_, 20), 20);
  EXPECT_TRUE(limiter.try_acquire(other_));
  EXPECT_EQ(limiter.bucket_count(), 1U);
  EXPECT_EQ(take(limiter, group_, 20), 20);
}

}  // namespace
}  // namespace ferrule::retry::handling
