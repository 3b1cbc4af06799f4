#include "ferrule/src/handlers/call/audio_rate.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::handlers::call {
namespace {

const std::vector<AudioEntry> kOffered{{"OPUS", 16000}, {"opus", 24000}};

TEST(OpusRate, MatchesNameInAnyCaseAndTheExactRate) {
  EXPECT_TRUE(has_opus_rate(kOffered, 24000));
  EXPECT_TRUE(has_opus_rate(kOffered, 16000));
  EXPECT_FALSE(has_opus_rate(kOffered, 8000));
  EXPECT_TRUE(has_opus_rate(std::vector<AudioEntry>{{"Opus", 8000}}, 8000));
  EXPECT_FALSE(has_opus_rate({}, 8000));
}

TEST(OpusRate, OtherCodecNamesNeverMatch) {
  for (const char* name : {"opus2", "opu", "", " opus", "opus ", "speex", "0pus"}) {
    EXPECT_FALSE(has_opus_rate(std::vector<AudioEntry>{{name, 16000}}, 16000)) << name;
  }
}

TEST(OpusRate, EntryRatesKeepEntryOrder) {
  EXPECT_EQ(entry_rates(kOffered), (std::vector<std::uint32_t>{16000, 24000}));
  EXPECT_TRUE(entry_rates({}).empty());
}

TEST(OpusRate, AMissingRateIsLoggedWithTheOfferedRates) {
  auto logger = ferrule::ferrobase::support::logger_for("ferrule::handlers::call");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l %v");
  logger->sinks().push_back(sink);

  EXPECT_EQ(check_selected_rate(kOffered, 24000), std::nullopt);
  EXPECT_TRUE(sink->last_formatted().empty());
  EXPECT_EQ(check_selected_rate(kOffered, 8000), (std::vector<std::uint32_t>{16000, 24000}));
  const auto lines = sink->last_formatted();
  std::erase(logger->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "warning call: peer selected audio rates [16000, 24000], expected 8000\n");
}

}  // namespace
}  // namespace ferrule::handlers::call
