// Tests of the clean-up of a failed media download's output.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/download_output.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::ferrobase::runtime {
namespace {

/// Collects what the download module logs while it lives.
class DownloadLogCapture {
 public:
  DownloadLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    logger_ = support::logger_for("ferrule::download");
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~DownloadLogCapture() { std::erase(logger_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_)); }
  /// The lines logged, without their line ends.
  [[nodiscard]] std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

/// An output whose truncation fails with a system error.
class UntruncatableOutput final : public DownloadOutput {
 public:
  std::expected<void, support::IoError> flush() override {
    ++flushes;
    return {};
  }
  std::expected<void, support::IoError> truncate_to_empty() override {
    return std::unexpected(support::IoError::from(std::make_error_code(std::errc::read_only_file_system)));
  }
  std::expected<void, support::IoError> rewind() override {
    rewound = true;
    return {};
  }
  int flushes = 0;
  bool rewound = false;
};

class DownloadOutputTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  support::ManualClock clock_;
  std::shared_ptr<AsioRuntime> runtime_ = std::make_shared<AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
};

TEST_F(DownloadOutputTest, FailedDownloadLeavesAnEmptyFileWrittenFromTheStart) {
  testkit::support::TempDir dir;
  const auto path = dir / "media.part";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  // Some bytes reached the file, more are still buffered.
  ASSERT_GE(std::fputs("unverified bytes", file), 0);
  std::fflush(file);
  std::fputs(" and some more", file);
  DownloadLogCapture log;
  testkit::support::run_task(io_, empty_failed_download(runtime_, std::make_shared<FileDownloadOutput>(file)));
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(DownloadOutputTest, TruncationFailureIsLoggedWithTheSystemErrorAndTheJobStillEnds) {
  DownloadLogCapture log;
  auto output = std::make_shared<UntruncatableOutput>();
  testkit::support::run_task(io_, empty_failed_download(runtime_, output));
  EXPECT_EQ(output->flushes, 1) << "the steps stop at the failing one";
  EXPECT_FALSE(output->rewound);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected_error = std::make_error_code(std::errc::read_only_file_system).message();
  EXPECT_EQ(lines[0], "warning Failed to empty the writer after a failed media download: " + expected_error +
                          ". It may still hold unverified bytes.");
}

}  // namespace
}  // namespace ferrule::ferrobase::runtime
