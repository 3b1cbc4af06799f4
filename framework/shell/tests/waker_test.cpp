#include "framework/shell/waker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace framework::shell {
namespace {

using namespace std::chrono_literals;

class RecordingTarget : public RepaintTarget {
 public:
  void request_repaint() override { ++now_count; }
  void request_repaint_after(std::chrono::nanoseconds delay) override {
    const std::lock_guard lock(mutex);
    delays.push_back(delay);
  }
  std::atomic<int> now_count{0};
  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> delays;
};

// A wait that must end because of a wake-up gets a limit far beyond any
// scheduling delay; a wait that must run out gets a short one. The result,
// not the time taken, tells which of the two ended it.
constexpr auto kSafetyLimit = 30s;
constexpr auto kShortLimit = 20ms;

TEST(Waker, TwoWakesBeforeAWaitCountAsOne) {
  Waker waker;
  waker.wake();
  waker.wake();
  EXPECT_TRUE(waker.wait(kSafetyLimit)) << "a kept wake-up ends the next wait";
  EXPECT_FALSE(waker.wait(kShortLimit)) << "the one after it runs out";
}

TEST(Waker, WaitWithoutLimitEndsOnWakeFromAnotherThread) {
  Waker waker;
  const Waker clone = waker;  // clones share both halves
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = waker.wait(std::nullopt); });
  clone.wake();
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_FALSE(waker.wait(kShortLimit)) << "the wake-up was used up";
}

TEST(Waker, WakeRepaintsAnAttachedWindowAndEndsTheWait) {
  Waker waker;
  auto target = std::make_shared<RecordingTarget>();
  waker.attach(target);
  EXPECT_TRUE(waker.attached());
  waker.wake();
  EXPECT_EQ(target->now_count.load(), 1);
  EXPECT_TRUE(waker.wait(kSafetyLimit));

  waker.detach();
  EXPECT_FALSE(waker.attached());
  waker.wake();
  EXPECT_EQ(target->now_count.load(), 1) << "without a window only the wait ends";
  EXPECT_TRUE(waker.wait(kSafetyLimit));
}

TEST(Waker, WakeAfterOnlyAsksTheWindow) {
  Waker waker;
  waker.wake_after(10ms);
  EXPECT_FALSE(waker.wait(kShortLimit)) << "no window: no effect at all";

  auto target = std::make_shared<RecordingTarget>();
  waker.attach(target);
  waker.wake_after(250ms);
  ASSERT_EQ(target->delays.size(), 1u);
  EXPECT_EQ(target->delays[0], 250ms);
  EXPECT_EQ(target->now_count.load(), 0);
  EXPECT_FALSE(waker.wait(kShortLimit)) << "a delayed repaint does not end the wait";
}

TEST(Waker, ZeroTimeoutReturnsWithoutAWakeUp) {
  Waker waker;
  EXPECT_FALSE(waker.wait(0ns));
  waker.wake();
  EXPECT_TRUE(waker.wait(0ns)) << "a kept wake-up is reported even without waiting";
}

}  // namespace
}  // namespace framework::shell
