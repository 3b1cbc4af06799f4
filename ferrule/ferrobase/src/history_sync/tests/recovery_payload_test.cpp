#include "ferrule/ferrobase/src/history_sync/recovery_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders

std::string recovery_bytes() {
  ferroschema::SyncdSnapshotRecovery recovery;
  recovery.set_collection_name("critical_block");
  recovery.set_collection_lthash(std::string(128, 'h'));
  return recovery.SerializeAsString();
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DecodeRecoveryPayload, DecodesPlainAndCompressedPayloads) {
  for (const bool compressed : {false, true}) {
    const Bytes payload = compressed ? deflate_text(recovery_bytes()) : to_bytes(recovery_bytes());
    const auto decoded = decode_recovery_bytes(payload, compressed);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ((*decoded)->collection_name(), "critical_block");
    EXPECT_EQ((*decoded)->collection_lthash(), std::string(128, 'h'));
  }
}

TEST(DecodeRecoveryPayload, FailuresReadAsTheEndOfTheCallersSentence) {
  Bytes trailing = deflate_text(recovery_bytes());
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes corrupt = deflate_text(recovery_bytes());
  corrupt[2] ^= 0xFF;
  corrupt[3] ^= 0xFF;
  const struct {
    const char* name;
    Bytes payload;
    bool compressed;
    std::size_t limit;
    std::string error;
  } cases[] = {
      {"three bytes after the stream", trailing, true, kMaxRecoveryPayload,
       "carries 3 byte(s) after its compressed stream"},
      {"a cut stream", deflate_text(recovery_bytes(), false), true, kMaxRecoveryPayload,
       "is a truncated compressed stream"},
      {"an empty compressed payload", {}, true, kMaxRecoveryPayload, "is a truncated compressed stream"},
      {"corrupt deflate data", corrupt, true, kMaxRecoveryPayload, "failed to decompress: data error"},
      {"inflating past the limit", deflate_text(std::string(1 << 20, '\0')), true, 4096,
       "failed to decompress: decompressed payload exceeds 4096 bytes"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_recovery_bytes(c.payload, c.compressed, c.limit);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

TEST(DecodeRecoveryPayload, BytesThatAreNoRecoveryMessageFailToDecode) {
  const Bytes garbage{0x0A, 0x05, 0x01};  // field 1 announces 5 bytes, has 1
  for (const bool compressed : {false, true}) {
    const Bytes payload = compressed ? deflate_text(std::string(garbage.begin(), garbage.end())) : garbage;
    const auto decoded = decode_recovery_bytes(payload, compressed);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().starts_with("failed to decode: ")) << decoded.error();
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
