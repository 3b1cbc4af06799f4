// The keyed hash behind the log form of JIDs, checked against published
// SipHash vectors (tests/data/siphash_vectors.txt): SipHash-1-3, the variant
// the log form uses, and SipHash-2-4, the reference parameters of the same
// rounds.
#include "ferrule/ferrobase/binary/src/jid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ferrule::ferrobase::binary {
namespace {

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..07, little-endian
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 08..0f

// variant -> the 64 results for the messages of length 0 to 63.
std::map<std::string, std::vector<std::uint64_t>> read_vectors() {
  std::string path = ORVO_TEST_DATA_DIR;
  path += "/siphash_vectors.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "siphash_vectors.txt is missing";
  std::map<std::string, std::vector<std::uint64_t>> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string variant;
    std::size_t length = 0;
    std::string hex;
    fields >> variant >> length >> hex;
    EXPECT_EQ(hex.size(), 16u) << line;
    EXPECT_EQ(vectors[variant].size(), length) << line;
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < 8; ++byte) {
      value |= std::stoull(hex.substr(2 * byte, 2), nullptr, 16) << (8 * byte);
    }
    vectors[variant].push_back(value);
  }
  return vectors;
}

std::string message_of(std::size_t length) {
  std::string message;
  for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(i);
  return message;
}

TEST(SipHash, MatchesThePublishedVectors) {
  const auto vectors = read_vectors();
  ASSERT_EQ(vectors.size(), 2u);
  ASSERT_EQ(vectors.at("siphash24").size(), 64u);
  ASSERT_EQ(vectors.at("siphash13").size(), 64u);
  for (std::size_t length = 0; length < 64; ++length) {
    const std::string message = message_of(length);
    EXPECT_EQ(jid::siphash24(message, kK0, kK1), vectors.at("siphash24")[length]) << "length " << length;
    EXPECT_EQ(jid::siphash13(message, kK0, kK1, /*terminator=*/false), vectors.at("siphash13")[length])
        << "length " << length;
  }
}

TEST(SipHash, TheTerminatorIsOneMoreByte) {
  // The log form hashes the user followed by 0xFF; the terminator flag must
  // be exactly that, across the 8-byte block boundary too.
  for (std::size_t length = 0; length < 20; ++length) {
    const std::string message = message_of(length);
    EXPECT_EQ(jid::siphash13(message, kK0, kK1, /*terminator=*/true),
              jid::siphash13(message + '\xff', kK0, kK1, /*terminator=*/false))
        << "length " << length;
    EXPECT_NE(jid::siphash13(message, kK0, kK1, true), jid::siphash13(message, kK0, kK1, false));
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
