#include "framework/log/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "framework/log/log.h"
#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace framework::log {
namespace {

namespace fs = std::filesystem;
using testkit::support::read_file;
using testkit::support::write_file;

// Strips the "[time " prefix so lines can be compared exactly.
std::string without_times(const std::string& text) {
  std::stringstream in(text);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    const auto blank = line.find(' ');
    out += line.substr(blank == std::string::npos ? 0 : blank + 1) + "\n";
  }
  return out;
}

TEST(LogLine, HasTheExactShape) {
  const auto time = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours{9} +
                    std::chrono::minutes{26} + std::chrono::seconds{53} + std::chrono::milliseconds{789};
  EXPECT_EQ(format_line(time, Level::Warn, "orvo::transport", "hello"),
            "[2025-03-14T09:26:53Z WARN orvo::transport] hello\n");
  EXPECT_EQ(format_line(time, Level::Error, "t", ""), "[2025-03-14T09:26:53Z ERROR t] \n");
}

TEST(LogConfigDefaults, FilterIsWarnAndNothingElseIsSet) {
  const auto config = LogConfig::make("orvo", "1.5.0");
  EXPECT_EQ(config.filter, "warn");
  EXPECT_FALSE(config.log_file);
  EXPECT_FALSE(config.panic_file);
  EXPECT_FALSE(config.payload_filter);
  EXPECT_FALSE(config.message_rewriter);
}

// Each scenario runs in a child process: a process installs one logger only.
class InitLogging : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv(std::string(kFilterVariable).c_str()); }
  testkit::support::TempDir dir_{"orvo-log-test"};
};

TEST_F(InitLogging, WritesFilteredRewrittenLinesToTheFreshLogFile) {
  const auto log_file = dir_ / "state" / "orvo.log";
  write_file(log_file, "line of an earlier run\n");
  EXPECT_EXIT(
      {
        auto config = LogConfig::make("orvo", "1.5.0");
        config.filter = "warn,orvo=info";
        config.log_file = log_file;
        config.message_rewriter = [](const RecordMeta& meta, std::string_view message) -> std::optional<std::string> {
          if (meta.target == "orvo::secret") return std::string("hidden");
          (void)message;
          return std::nullopt;
        };
        if (!init_logging(config)) std::exit(3);
        debug("orvo::transport", "dropped {}", 1);
        info("orvo::transport", "kept {}", 2);
        info("ferrule::client", "dropped {}", 3);
        warn("orvo::secret", "phone {}", "123");
        // A second logger is refused and the first one stays.
        auto second = LogConfig::make("other", "0");
        if (init_logging(second)) std::exit(4);
        error("orvo", "still here");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(without_times(read_file(log_file)),
            "INFO orvo::transport] kept 2\n"
            "WARN orvo::secret] hidden\n"
            "ERROR orvo] still here\n");
}

TEST_F(InitLogging, EnvironmentFilterReplacesTheConfiguredOne) {
  const auto log_file = dir_ / "orvo.log";
  EXPECT_EXIT(
      {
        ::setenv(std::string(kFilterVariable).c_str(), "trace", 1);
        auto config = LogConfig::make("orvo", "1.5.0");
        config.filter = "warn,orvo=info";
        config.log_file = log_file;
        if (!init_logging(config)) std::exit(3);
        trace("ferrule::client", "deep");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(without_times(read_file(log_file)),
            "INFO loomwork_log::logger] Starting orvo 1.5.0 on linux (x86_64)\n"
            "TRACE ferrule::client] deep\n");
}

TEST_F(InitLogging, UnwritableLogFileLeavesTheErrorStreamAndWarnsFirst) {
  const auto blocker = dir_ / "state";
  write_file(blocker, "a file where the folder should be");
  const auto log_file = blocker / "orvo.log";
  EXPECT_EXIT(
      {
        auto config = LogConfig::make("orvo", "1.5.0");
        config.log_file = log_file;
        if (!init_logging(config)) std::exit(3);
        error("orvo", "to the console");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "WARN loomwork_log::logger\\] not keeping a log file at .*state/orvo.log: .*\n.*ERROR orvo\\] to the console");
  EXPECT_FALSE(fs::is_directory(blocker));
}

TEST_F(InitLogging, WarningsFromBeforeTheLoggerAreWrittenOnceItIsInstalled) {
  const auto log_file = dir_ / "orvo.log";
  EXPECT_EXIT(
      {
        if (!enabled(Level::Warn, "loomwork_instance")) std::exit(5);  // kept for the logger to come
        if (enabled(Level::Info, "orvo")) std::exit(6);                // not kept
        if (logger_installed()) std::exit(7);
        warn("loomwork_instance", "cannot take the instance lock; running unguarded: {}", "Not a directory");
        info("orvo", "too early to keep");
        error("ferrule::client", "kept, then filtered out");
        warn("orvo::secret", "phone 491512345678");
        auto config = LogConfig::make("orvo", "1.5.0");
        config.filter = "warn,ferrule=off";
        config.log_file = log_file;
        config.message_rewriter = [](const RecordMeta& meta, std::string_view) -> std::optional<std::string> {
          if (meta.target == "orvo::secret") return std::string("hidden");
          return std::nullopt;
        };
        if (!init_logging(config)) std::exit(3);
        if (!logger_installed()) std::exit(8);
        error("orvo", "after");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(without_times(read_file(log_file)),
            "WARN loomwork_instance] cannot take the instance lock; running unguarded: Not a directory\n"
            "WARN orvo::secret] hidden\n"
            "ERROR orvo] after\n");
}

TEST_F(InitLogging, OnlyABoundedNumberOfEarlyRecordsIsKept) {
  const auto log_file = dir_ / "orvo.log";
  EXPECT_EXIT(
      {
        for (int i = 0; i < 70; ++i) warn("orvo", "early {}", i);
        auto config = LogConfig::make("orvo", "1.5.0");
        config.log_file = log_file;
        if (!init_logging(config)) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "WARN orvo] early " + std::to_string(i) + "\n";
  expected += "WARN loomwork_log::logger] 6 records written before logging started were dropped\n";
  EXPECT_EQ(without_times(read_file(log_file)), expected);
}

}  // namespace
}  // namespace framework::log
