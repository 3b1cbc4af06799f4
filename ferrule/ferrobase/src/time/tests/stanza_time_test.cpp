// The time of a stanza: its "t" attribute when it is a usable number of
// seconds, the clock's wall time to the millisecond otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/time/stanza_time.h"
#include "ferrule/ferrobase/support/manual_clock.h"

namespace ferrule::ferrobase::time {
namespace {

using binary::NodeBuilder;
using std::chrono::milliseconds;
using std::chrono::system_clock;

/// 2026-03-04 05:06:07.890 UTC, with sub-millisecond digits the result drops.
const system_clock::time_point kNow =
    system_clock::time_point(milliseconds(1'772'600'767'890)) + std::chrono::microseconds(123);

TEST(StanzaTimeTest, ANumericTIsSecondsAfterTheEpoch) {
  const support::ManualClock clock(kNow);
  const auto time = t_attr_or_now(NodeBuilder("notification").attr("t", "1700000000").build(), clock);
  // 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(time, system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  EXPECT_EQ(t_attr_or_now(NodeBuilder("notification").attr("t", "+5").build(), clock),
            system_clock::time_point(std::chrono::seconds(5)));
}

TEST(StanzaTimeTest, AMissingOrUnusableTIsNowToTheMillisecond) {
  const support::ManualClock clock(kNow);
  const auto now_ms = system_clock::time_point(milliseconds(1'772'600'767'890));
  const std::string unusable[] = {"", "abc", "-1", "12x", "1.5", "99999999999999999999",
                                  // a whole number of seconds beyond what a time point holds
                                  "18446744073709551615"};
  EXPECT_EQ(t_attr_or_now(NodeBuilder("notification").build(), clock), now_ms);
  for (const auto& text : unusable) {
    EXPECT_EQ(t_attr_or_now(NodeBuilder("notification").attr("t", text).build(), clock), now_ms) << text;
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::time
