#include "framework/log/filter.h"

#include <gtest/gtest.h>

namespace framework::log {
namespace {

constexpr std::string_view kOrdinary = "warn,orvo=info,loomwork_fonts=info,Client=info,clipboard=error";
constexpr std::string_view kVerbose = "info,orvo=debug,ferrule=debug,ferrobase=debug";

struct Case {
  std::string_view filter;
  Level level;
  std::string_view target;
  bool passes;
};

TEST(LogFilter, DecidesByTheLongestMatchingName) {
  const Case cases[] = {
      {kOrdinary, Level::Debug, "orvo::transport", false},
      {kOrdinary, Level::Info, "orvo::transport", true},
      {kOrdinary, Level::Info, "ferrule::client", false},
      {kOrdinary, Level::Warn, "ferrule::client", true},
      {kOrdinary, Level::Info, "loomwork_log::logger", false},
      {kVerbose, Level::Info, "loomwork_log::logger", true},
      {kVerbose, Level::Debug, "ferrobase_binary", true},
      {kVerbose, Level::Trace, "ferrobase_binary", false},
      {"info,orvo=debug,orvo::transport=error", Level::Warn, "orvo::transport::direct", false},
      {"info,orvo=debug,orvo::transport=error", Level::Debug, "orvo::app", true},
      {"trace", Level::Trace, "anything", true},
      {"off", Level::Error, "orvo", false},
  };
  for (const auto& c : cases) {
    const auto filter = LogFilter::parse(c.filter);
    EXPECT_EQ(filter.allows(c.level, c.target), c.passes) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(LogFilter::parse(kOrdinary).max_level(), Level::Info);
  EXPECT_EQ(LogFilter::parse(kVerbose).max_level(), Level::Debug);
  EXPECT_EQ(LogFilter::parse("warn").max_level(), Level::Warn);
}

TEST(LogFilter, SkipsMalformedDirectivesAndSaysSo) {
  std::vector<std::string> problems;
  const auto filter = LogFilter::parse("info,orvo=loud,=debug,verbose,ferrule=debug", &problems);
  EXPECT_EQ(problems.size(), 3u);
  EXPECT_EQ(filter.level_for("orvo::x"), Level::Info);
  EXPECT_EQ(filter.level_for("ferrule::client"), Level::Debug);
}

}  // namespace
}  // namespace framework::log
