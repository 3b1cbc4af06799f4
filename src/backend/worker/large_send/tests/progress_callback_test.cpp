#include "src/backend/worker/large_send/progress_callback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvo::backend::worker::large_send {
namespace {

struct Report {
  SendStage stage;
  std::uint64_t sent;
  std::uint64_t total;
  friend bool operator==(const Report&, const Report&) = default;
};

class RecordingReporter : public ProgressReporter {
 public:
  void report(SendStage stage, std::uint64_t sent, std::uint64_t total) override {
    reports.push_back({stage, sent, total});
  }
  std::vector<Report> reports;
};

TEST(ProgressCallback, ReportsEachCountWithItsStageAndTheTotal) {
  RecordingReporter reporter;
  std::uint64_t total = 1000;
  const auto first = progress_callback(SendStage::FirstAttempt, reporter, total);
  first(100);
  first(100);  // an equal count is reported again
  first(1000);  // a final call may carry the total
  EXPECT_EQ(reporter.reports, (std::vector<Report>{{SendStage::FirstAttempt, 100, 1000},
                                                   {SendStage::FirstAttempt, 100, 1000},
                                                   {SendStage::FirstAttempt, 1000, 1000}}));
}

TEST(ProgressCallback, ReadsTheTotalAtEachCall) {
  RecordingReporter reporter;
  std::uint64_t total = 10;
  const auto callback = progress_callback(SendStage::FirstAttempt, reporter, total);
  callback(5);
  total = 20;
  callback(6);
  ASSERT_EQ(reporter.reports.size(), 2U);
  EXPECT_EQ(reporter.reports[0].total, 10U);
  EXPECT_EQ(reporter.reports[1].total, 20U);
}

TEST(ProgressCallback, ALaterAttemptReportsStageOneFromZero) {
  RecordingReporter reporter;
  std::uint64_t total = 500;
  const auto first = progress_callback(SendStage::FirstAttempt, reporter, total);
  first(300);
  // The upload broke off: the send starts again from 0 with a new callback.
  const auto later = progress_callback(SendStage::LaterAttempt, reporter, total);
  later(0);
  later(120);
  EXPECT_EQ(static_cast<int>(later.stage()), 1);
  EXPECT_EQ(static_cast<int>(first.stage()), 0);
  EXPECT_EQ(reporter.reports, (std::vector<Report>{{SendStage::FirstAttempt, 300, 500},
                                                   {SendStage::LaterAttempt, 0, 500},
                                                   {SendStage::LaterAttempt, 120, 500}}));
}

}  // namespace
}  // namespace orvo::backend::worker::large_send
