#include "framework/shell/waker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace framework::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// How long a wait with the given limit blocks.
Clock::duration time_wait(const Waker& waker, std::optional<std::chrono::nanoseconds> timeout) {
  const auto start = Clock::now();
  waker.wait(timeout);
  return Clock::now() - start;
}

TEST(Waker, TwoWakesBeforeAWaitCountAsOne) {
  Waker waker;
  waker.wake();
  waker.wake();
  EXPECT_LT(time_wait(waker, 5s), 1s) << "a kept wake-up ends the next wait at once";
  EXPECT_GE(time_wait(waker, 30ms), 30ms) << "the one after it blocks again";
}

TEST(Waker, WaitWithoutLimitEndsOnWakeFromAnotherThread) {
  Waker waker;
  const Waker clone = waker;  // clones share both halves
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    waker.wait(std::nullopt);
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load());
  clone.wake();
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(Waker, WakeRepaintsAnAttachedWindowAndEndsTheWait) {
  Waker waker;
  auto target = std::make_shared<RecordingTarget>();
  waker.attach(target);
  EXPECT_TRUE(waker.attached());
  waker.wake();
  EXPECT_EQ(target->now_count.load(), 1);
  EXPECT_LT(time_wait(waker, 5s), 1s);

  waker.detach();
  EXPECT_FALSE(waker.attached());
  waker.wake();
  EXPECT_EQ(target->now_count.load(), 1) << "without a window only the wait ends";
  EXPECT_LT(time_wait(waker, 5s), 1s);
}

TEST(Waker, WakeAfterOnlyAsksTheWindow) {
  Waker waker;
  waker.wake_after(10ms);
  EXPECT_GE(time_wait(waker, 20ms), 20ms) << "no window: no effect at all";

  auto target = std::make_shared<RecordingTarget>();
  waker.attach(target);
  waker.wake_after(250ms);
  ASSERT_EQ(target->delays.size(), 1u);
  EXPECT_EQ(target->delays[0], 250ms);
  EXPECT_EQ(target->now_count.load(), 0);
  EXPECT_GE(time_wait(waker, 20ms), 20ms) << "a delayed repaint does not end the wait";
}

TEST(Waker, ZeroTimeoutReturnsAtOnce) {
  Waker waker;
  EXPECT_LT(time_wait(waker, 0ns), 100ms);
}

}  // namespace
}  // namespace framework::shell
