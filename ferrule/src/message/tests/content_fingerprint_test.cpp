// The content fingerprint: equal content gives equal prints whatever bytes
// it arrived in, other content another print, and the scratch buffer is
// shrunk back after a message larger than its cap.
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/content_fingerprint.h"

namespace ferrule::message {
namespace {

TEST(ContentFingerprint, SameContentSamePrintWhateverItsEncoding) {
  ferrule::ferroschema::Message message;
  message.set_conversation("hello");
  // The same content with a field the schema does not know: decoded and
  // encoded again by the client it is the same message.
  std::string received = message.SerializeAsString();
  received += std::string("\xF8\x3F\x01", 3);  // unknown varint field 1023
  ferrule::ferroschema::Message decoded;
  ASSERT_TRUE(decoded.ParseFromString(received));
  decoded.DiscardUnknownFields();
  EXPECT_EQ(content_fingerprint(message), content_fingerprint(decoded));

  ferrule::ferroschema::Message other;
  other.set_conversation("hello!");
  EXPECT_NE(content_fingerprint(message), content_fingerprint(other));
}

TEST(ContentFingerprint, TheScratchBufferIsShrunkAfterALargeMessage) {
  std::string buffer;
  ferrule::ferroschema::Message small;
  small.set_conversation("hi");
  static_cast<void>(content_fingerprint_into(small, buffer));
  const auto small_capacity = buffer.capacity();
  EXPECT_LE(small_capacity, kFingerprintBufferCap) << "a small message leaves the buffer as it grew";

  ferrule::ferroschema::Message large;
  large.set_conversation(std::string(100'000, 'x'));
  const auto print = content_fingerprint_into(large, buffer);
  EXPECT_EQ(buffer.size(), 0U);
  EXPECT_EQ(buffer.capacity(), kFingerprintBufferCap);
  std::string fresh;
  EXPECT_EQ(content_fingerprint_into(large, fresh), print);
}

}  // namespace
}  // namespace ferrule::message
