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

// Account folders are named by account ids: phone numbers and LIDs. The
// numbers are masked; the rest of each path stays readable, so that a
// start-up failure still tells the user which file to move.
TEST(LogRewriter, AccountPathsKeepTheirShape) {
  const std::string state = "/home/ana/.local/state/brenmoor/orvo";
  const std::string hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string base64 = "vSAdj/bkeCTUDGiFKWgwFtUUvh/jaJrTwACgAolEnQI=";
  struct Case {
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {state + " holds a single-account setup, but " + state +
           "/accounts/1/archive.db already exists. Nothing was moved; move one of them away and start Orvo again",
       state + " holds a single-account setup, but " + state +
           "/accounts/1/archive.db already exists. Nothing was moved; move one of them away and start Orvo again"},
      {state + "/accounts/4915123456789/archive.db already exists",
       state + "/accounts/<number>/archive.db already exists"},
      {"cannot open " + state + "/accounts/178203948571234/session.db-wal: busy",
       "cannot open " + state + "/accounts/<number>/session.db-wal: busy"},
      {"wrote /home/ana/.cache/brenmoor/orvo/accounts/4915123456789/media/" + hex + ".enc",
       "wrote /home/ana/.cache/brenmoor/orvo/accounts/<number>/media/" + hex + ".enc"},
      {"archive key " + hex + " for account 1", "archive key <key> for account 1"},
      {"media key " + base64 + " for 4915123456789@u.zaravuzu.net", "media key <key> for <number>@u.zaravuzu.net"},
      // A padded value stays masked even where a path leads to it; which part
      // of such a run is the path cannot be told, so all of it goes.
      {"key file " + state + "/accounts/1/" + base64, "key file /home/ana/.<key>"},
  };
  for (const auto& c : cases) EXPECT_EQ(written("orvo", c.message), c.line) << c.message;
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
