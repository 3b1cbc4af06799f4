// The pair-code task: waiting for a usable connection (woken by
// socket_ready, bounded by 30 s), skipping a logged-in account, and
// requesting the code.
#include "ferrule/src/pair_code/pair_code_task.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/pair_code/tests/pair_code_fixture.h"

namespace ferrule::pair_code::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

class PairCodeTaskTest : public PairCodeFixture {
 protected:
  std::shared_ptr<std::optional<bool>> run_task() {
    auto task = [](Task<void> t) -> Task<bool> {
      co_await std::move(t);
      co_return true;
    };
    auto done = start(task(pair_code_task(client_, slot_, {.phone_number = "+1 555 123 0001"})));
    settle();
    return done;
  }
};

TEST_F(PairCodeTaskTest, AConnectedClientRequestsAtOnce) {
  client_->set_connected(true);
  run_task();
  drive_until([&] { return !written_stage("companion_hello").empty(); });
  EXPECT_EQ(written_stage("companion_hello").size(), 1U);
}

TEST_F(PairCodeTaskTest, ALoggedInClientSkipsTheRequest) {
  LogCapture log("ferrule::bot");
  client_->set_connected(true);
  client_->set_logged_in(true);
  auto done = run_task();
  drive_until([&] { return done->has_value(); });
  EXPECT_TRUE(written_stage("companion_hello").empty());
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Already logged in, skipping pair code request")));
}

TEST_F(PairCodeTaskTest, WithoutAConnectionItGivesUpAfterThirtySeconds) {
  LogCapture log("ferrule::bot");
  client_->set_connected(false);
  auto done = run_task();
  advance(29s);
  EXPECT_FALSE(done->has_value());
  advance(1s);
  drive_until([&] { return done->has_value(); });
  EXPECT_TRUE(written_stage("companion_hello").empty());
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Timeout waiting for socket: socket wait timed out after 30s")));
  const auto failed = events_->all<ferrule::events::PairCodeFailed>();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, "socket wait timed out after 30s");
}

TEST_F(PairCodeTaskTest, ASocketReadyWakeUpEndsTheWait) {
  client_->set_connected(false);
  run_task();
  advance(10s);
  EXPECT_TRUE(written_stage("companion_hello").empty());
  client_->set_connected(true);
  client_->socket_ready().notify_all();
  drive_until([&] { return !written_stage("companion_hello").empty(); });
}

}  // namespace
}  // namespace ferrule::pair_code::test
