#include "ferrule/ferrobase/src/stats/stats_scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace ferrule::ferrobase::stats {
namespace {

/// Runs `body` on a new thread and waits for that thread to end (its
/// thread-local storage included).
void on_own_thread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

/// A collector that runs `on_release` when its last reference goes.
class ReleaseProbe : public StatsCollector {
 public:
  explicit ReleaseProbe(std::function<void()> on_release) : on_release_(std::move(on_release)) {}
  ~ReleaseProbe() override { on_release_(); }

 private:
  std::function<void()> on_release_;
};

TEST(StatsScope, ExitPopsTheInnermostCollectorAndReleasesIt) {
  on_own_thread([] {
    const auto a = std::make_shared<StatsCollector>();
    const auto b = std::make_shared<StatsCollector>();
    const StatsScopeHooks hooks_a(a);
    const StatsScopeHooks hooks_b(b);
    hooks_a.enter();
    hooks_b.enter();
    EXPECT_EQ(scope_depth(), 2U);
    EXPECT_EQ(current_collector(), b.get());
    EXPECT_EQ(b.use_count(), 3);  // ours, the hook's, the stack's

    hooks_a.exit();  // pops the top entry, whichever hook asks
    EXPECT_EQ(scope_depth(), 1U);
    EXPECT_EQ(current_collector(), a.get());
    EXPECT_EQ(b.use_count(), 2);
    EXPECT_EQ(a.use_count(), 3);

    hooks_a.exit();
    EXPECT_EQ(scope_depth(), 0U);
    EXPECT_EQ(current_collector(), nullptr);
    EXPECT_EQ(a.use_count(), 2);
  });
}

TEST(StatsScope, ExitOnAFreshThreadReleasesNothing) {
  const auto collector = std::make_shared<StatsCollector>();
  const StatsScopeHooks hooks(collector);
  hooks.enter();  // on this thread: the other thread's stack does not see it
  on_own_thread([&] {
    hooks.exit();
    EXPECT_EQ(scope_depth(), 0U);
    EXPECT_EQ(current_collector(), nullptr);
  });
  EXPECT_EQ(collector.use_count(), 3);
  EXPECT_EQ(current_collector(), collector.get());
  hooks.exit();
  EXPECT_EQ(collector.use_count(), 2);
}

TEST(StatsScope, EntriesLeftAtThreadEndAreReleased) {
  const auto collector = std::make_shared<StatsCollector>();
  const StatsScopeHooks hooks(collector);
  on_own_thread([&] {
    hooks.enter();
    hooks.enter();
  });
  EXPECT_EQ(collector.use_count(), 2);
}

/// Calls the hooks from its destructor, which runs while its thread ends.
struct HooksAtThreadEnd {
  const StatsScopeHooks* hooks = nullptr;
  ~HooksAtThreadEnd() {
    if (hooks == nullptr) return;
    hooks->enter();
    hooks->enter();
    hooks->exit();
  }
};

TEST(StatsScope, HooksCalledWhileTheThreadEndsDoNothing) {
  const auto collector = std::make_shared<StatsCollector>();
  const StatsScopeHooks hooks(collector);
  on_own_thread([&] {
    // Made before the stack, so destroyed after it.
    thread_local HooksAtThreadEnd at_end;
    at_end.hooks = &hooks;
    hooks.enter();
  });
  // Two enters and one exit after the stack went would have kept a reference.
  EXPECT_EQ(collector.use_count(), 2);
}

TEST(StatsScope, ACollectorMayUseTheHooksWhenItsLastReferenceGoes) {
  on_own_thread([] {
    const auto outer = std::make_shared<StatsCollector>();
    const StatsScopeHooks outer_hooks(outer);
    outer_hooks.enter();
    bool released = false;
    {
      const StatsScopeHooks inner_hooks(std::make_shared<ReleaseProbe>([&] {
        released = true;
        outer_hooks.exit();
      }));
      inner_hooks.enter();
    }
    outer_hooks.exit();  // pops the probe; its release leaves the outer scope too
    EXPECT_TRUE(released);
    EXPECT_EQ(scope_depth(), 0U);
    EXPECT_EQ(outer.use_count(), 2);
  });
}

TEST(StatsScope, ACollectorReleasedAtThreadEndFindsTheHooksInert) {
  const auto outer = std::make_shared<StatsCollector>();
  const StatsScopeHooks outer_hooks(outer);
  bool released = false;
  on_own_thread([&] {
    outer_hooks.enter();
    const StatsScopeHooks probe_hooks(std::make_shared<ReleaseProbe>([&] {
      released = true;
      outer_hooks.enter();
    }));
    probe_hooks.enter();
  });
  EXPECT_TRUE(released);
  EXPECT_EQ(outer.use_count(), 2);
}

}  // namespace
}  // namespace ferrule::ferrobase::stats
