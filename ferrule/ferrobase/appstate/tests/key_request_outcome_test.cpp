#include "ferrule/ferrobase/appstate/key_request_outcome.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::appstate {
namespace {

/// Collects what the app-state logger writes while it lives.
class LogCapture {
 public:
  LogCapture() : logger_(support::logger_for("ferrule::client::app_state")) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(KeyRequestOutcome, EveryDeviceFailedIsAnError) {
  LogCapture log;
  const auto outcome = key_request_outcome(3, 3, "a: timed out, b: timed out, c: no session");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(
      outcome.error().message(),
      "app-state key request failed for all 3 peer device(s): a: timed out, b: timed out, c: no session");
  EXPECT_TRUE(log.lines().empty());
}

TEST(KeyRequestOutcome, SomeFailedSucceedsAfterAWarning) {
  LogCapture log;
  EXPECT_TRUE(key_request_outcome(3, 2, "a: timed out, b: no session").has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("warning"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("App-state key request failed for 2/3 peer device(s): a: timed out, b: no session"),
            std::string::npos)
      << lines[0];
}

TEST(KeyRequestOutcome, OneFailedIsAlreadyWorthAWarning) {
  LogCapture log;
  EXPECT_TRUE(key_request_outcome(4, 1, "d: timed out").has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("App-state key request failed for 1/4 peer device(s): d: timed out"),
            std::string::npos)
      << lines[0];
}

TEST(KeyRequestOutcome, NoneFailedLogsNothing) {
  LogCapture log;
  EXPECT_TRUE(key_request_outcome(2, 0, "").has_value());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace ferrule::ferrobase::appstate
