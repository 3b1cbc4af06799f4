// The keyed hash behind the log form of JIDs: SipHash-1-3 (the shared
// implementation, checked against the published vectors in the support
// library's tests) of the user followed by one 0xFF byte.
#include "ferrule/ferrobase/binary/src/jid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::ferrobase::binary {
namespace {

using ferrule::ferrobase::support::SipKey;
using ferrule::ferrobase::support::sip_hash_1_3;

constexpr SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};  // key bytes 00..0f

std::string message_of(std::size_t length) {
  std::string message;
  for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(i);
  return message;
}

// Hashes of the log form as earlier releases computed them: the hash of a
// user must not change, or log lines of one user stop matching up.
TEST(LogHash, KeepsTheHashesOfEarlierReleases) {
  const struct {
    std::string_view user;
    std::uint64_t hash;
  } cases[] = {
      {"", 0x336d38979e4a286bULL},
      {"1", 0x3749a64d58af42f4ULL},
      {"15551234567", 0x981e9af0fd1bd9f9ULL},
      {"4915123456789012", 0xce53ec7b06f11df0ULL},
      {"123456789012345678901234", 0x611de08dafbc207cULL},
  };
  for (const auto& c : cases) EXPECT_EQ(jid::log_hash(c.user, kReferenceKey), c.hash) << c.user;
}

TEST(LogHash, TheTerminatorIsOneMoreByte) {
  // The log form hashes the user followed by 0xFF, across the 8-byte block
  // boundary too.
  for (std::size_t length = 0; length < 20; ++length) {
    const std::string message = message_of(length);
    EXPECT_EQ(jid::log_hash(message, kReferenceKey), sip_hash_1_3(message + '\xff', kReferenceKey))
        << "length " << length;
    EXPECT_NE(jid::log_hash(message, kReferenceKey), sip_hash_1_3(message, kReferenceKey)) << "length " << length;
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
