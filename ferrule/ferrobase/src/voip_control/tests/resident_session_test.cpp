#include "ferrule/ferrobase/src/voip_control/resident_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::voip_control {
namespace {

void fill(ResidentState& state) {
  state.word = 0xdeadbeef;
  state.counter = 1ULL << 40;
  state.mode = 3;
  state.flags[0] = 1;
  state.flags[64] = 2;
}

TEST(ResidentSession, SnapshotIsACopyOfTheState) {
  ResidentSession session;
  EXPECT_EQ(session.state_snapshot(), ResidentState{});
  ASSERT_TRUE(session.update(fill));
  const ResidentStateSnapshot snapshot = session.state_snapshot();
  EXPECT_EQ(snapshot.word, 0xdeadbeefU);
  EXPECT_EQ(snapshot.counter, 1ULL << 40);
  EXPECT_EQ(snapshot.mode, 3);
  EXPECT_EQ(snapshot.flags[64], 2);
  ASSERT_TRUE(session.update([](ResidentState& state) { state.mode = 9; }));
  EXPECT_EQ(snapshot.mode, 3) << "a snapshot does not follow later changes";
}

TEST(ResidentSession, AStepThatFailsPartWayLeavesOnlyZeroSnapshots) {
  ResidentSession session;
  ASSERT_TRUE(session.update(fill));
  const bool done = session.update([](ResidentState& state) {
    state.word = 1;  // half-written
    throw std::runtime_error("step failed");
  });
  EXPECT_FALSE(done);
  EXPECT_TRUE(session.is_broken());
  EXPECT_EQ(session.state_snapshot(), ResidentState{}) << "every field 0";
  EXPECT_FALSE(session.update(fill)) << "a broken state takes no more steps";
  EXPECT_EQ(session.state_snapshot(), ResidentState{});
}

TEST(ResidentSession, StepTaskCompletesOnItsFirstResumption) {
  boost::asio::io_context io;
  auto session = std::make_shared<ResidentSession>();
  std::optional<bool> result;
  boost::asio::co_spawn(io, run_resident_step(session, fill),
                        [&result](std::exception_ptr error, bool done) {
                          if (error) support::on_stray_exception("resident step test", error);
                          result = done;
                        });
  // One handler to start the task; the task never suspends after that.
  io.run_one();
  io.poll();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(session->state_snapshot().mode, 3);
}

TEST(IsTrueText, OnlyExactTrue) {
  EXPECT_TRUE(is_true_text("true"));
  for (const char* text : {"True", "TRUE", "1", "", "true ", " true", "yes"}) EXPECT_FALSE(is_true_text(text)) << text;
}

TEST(TextLines, SplitsLikeADisplayText) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"\n\nx", {"", "", "x"}},
      {"a\rb", {"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control
