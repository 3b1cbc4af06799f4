#include "src/main/log_rewriter.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace orvo::main {
namespace {

using framework::log::Level;
using framework::log::RecordMeta;

std::string written(std::string_view target, std::string_view message) {
  const auto rewritten = rewrite_log_message(RecordMeta{Level::Error, target, target}, message);
  return rewritten ? *rewritten : std::string(message);
}

TEST(LogRewriter, MasksLongNumbersOnlyInTheApplicationsRecords) {
  EXPECT_EQ(written("orvo::app", "cannot open chat 491512345678"), "cannot open chat <number>");
  EXPECT_EQ(rewrite_log_message(RecordMeta{Level::Error, "orvo::app", "orvo::app"}, "code 123456"), std::nullopt);
  EXPECT_EQ(written("ferrule::client", "stream error from 491512345678@u.zaravuzu.net"),
            "protocol diagnostic (private details omitted)");
  EXPECT_EQ(written("orvo", "x"), "x");
  // The module path counts as much as the target.
  EXPECT_EQ(*rewrite_log_message(RecordMeta{Level::Info, "orvo::x", "ferrobase_noise::y"}, "k"),
            "protocol diagnostic (private details omitted)");
}

// No line the rewriter lets through carries a phone number (seven or more
// digits in a row) or key material, wherever it sits in the message.
TEST(LogRewriter, NoLineCarriesAPhoneNumberOrKeyMaterial) {
  std::mt19937 random(20240611);
  const auto digits = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  const auto hex = [&](int count, bool upper) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[random() % 16];
    return text;
  };
  const auto base64 = [&](int count) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (int i = 0; i < count; ++i) text += kAlphabet[random() % kAlphabet.size()];
    return text + "=";
  };
  const std::vector<std::string> around = {"", " ", "+", "@u.zaravuzu.net", "x", ":", "\"", "\n", "abc"};
  const std::regex long_digits("[0-9]{7,}");
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> secrets = {digits(7 + static_cast<int>(random() % 9)),
                                        hex(64, false), hex(64, true), hex(32, false), base64(43)};
    const auto& secret = secrets[random() % secrets.size()];
    const auto message = "sent to " + around[random() % around.size()] + secret + around[random() % around.size()] +
                         " and " + digits(7) + " then " + hex(64, false);
    const auto line = written(round % 2 == 0 ? "orvo::backend::worker" : "loomwork_instance", message);
    ASSERT_FALSE(std::regex_search(line, long_digits)) << line;
    ASSERT_EQ(line.find(secret), std::string::npos) << line;
    // No piece of a key long enough to matter survives either.
    if (secret.size() >= 32) {
      ASSERT_EQ(line.find(secret.substr(0, 16)), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace orvo::main
