#include "ferrule/ferrobase/src/runtime/drop_callback.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace ferrule::ferrobase::runtime {
namespace {

TEST(DropCallbackTest, EachWayOutRunsTheCallbackAtMostOnce) {
  struct Case {
    const char* name;
    void (*use)(DropCallback&);
    int expected_runs;
  };
  const Case cases[] = {
      {"dropped armed", [](DropCallback&) {}, 1},
      {"disarmed then dropped", [](DropCallback& g) { g.disarm(); }, 0},
      {"fired then dropped", [](DropCallback& g) { g.fire(); }, 1},
      {"fired twice", [](DropCallback& g) { g.fire(); g.fire(); }, 1},
      {"fired then disarmed", [](DropCallback& g) { g.fire(); g.disarm(); }, 1},
      {"disarmed then fired", [](DropCallback& g) { g.disarm(); g.fire(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    {
      DropCallback guard([&runs] { ++runs; });
      EXPECT_TRUE(guard.is_armed());
      c.use(guard);
    }
    EXPECT_EQ(runs, c.expected_runs);
  }
}

TEST(DropCallbackTest, EmptyGuardDoesNothing) {
  DropCallback guard(nullptr);
  EXPECT_FALSE(guard.is_armed());
  guard.fire();
}

TEST(DropCallbackTest, DisarmDestroysTheCallbackWithoutRunningIt) {
  auto state = std::make_shared<int>(0);
  std::weak_ptr<int> watch = state;
  DropCallback guard([owned = std::move(state)] { ++*owned; });
  EXPECT_FALSE(watch.expired());
  guard.disarm();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(guard.is_armed());
}

TEST(DropCallbackTest, CallbackRunsWithoutTheGuardsLockHeld) {
  std::optional<DropCallback> inner;
  bool inner_ran = false;
  inner.emplace([&inner_ran] { inner_ran = true; });
  bool outer_saw_disarmed = false;
  {
    DropCallback* self = nullptr;
    DropCallback outer([&] {
      // Taking the guard's own lock again, and dropping another guard, must
      // not deadlock.
      outer_saw_disarmed = !self->is_armed();
      inner.reset();
    });
    self = &outer;
  }
  EXPECT_TRUE(outer_saw_disarmed);
  EXPECT_TRUE(inner_ran);
}

}  // namespace
}  // namespace ferrule::ferrobase::runtime
