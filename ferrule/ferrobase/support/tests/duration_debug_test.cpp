#include "ferrule/ferrobase/support/duration_debug.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::support {
namespace {

using namespace std::chrono_literals;

TEST(DurationDebug, UnitAndFractionDigits) {
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {90s, "90s"},
      {42500ms, "42.5s"},
      {1s + 1ns, "1.000000001s"},
      {1s, "1s"},
      {999ms, "999ms"},
      {1500us, "1.5ms"},
      {1ms + 10ns, "1.00001ms"},
      {1us, "1\xC2\xB5s"},
      {2500ns, "2.5\xC2\xB5s"},
      {999ns, "999ns"},
      {0ns, "0ns"},
      {-5s, "0ns"},
      {std::chrono::hours(1), "3600s"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_duration(c.duration), c.text) << c.duration.count();
}

}  // namespace
}  // namespace ferrule::ferrobase::support
