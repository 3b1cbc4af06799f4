// Running out of memory inside a decoder of received records is an error
// value, never an exception (the entry points are noexcept: a throw would end
// the test binary).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/tests/allocation_meter.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "ferrule/ferroschema/src/media_retry.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using ferrule::ferrobase::binary::testing::AllocationMeter;
using testing::bytes_of;
using testing::error_kind;
using testing::span_of;

std::string many_mentions() {
  Message m;
  auto* context = m.mutable_extended_text_message()->mutable_context_info();
  for (int i = 0; i < 200; ++i) context->add_mentioned_jid(std::string(40, 'm'));
  return encode_ordered(m);
}

TEST(OutOfMemoryTest, FailuresBeforeTheParserAreReportedAsErrors) {
  // A key and a length written in padded forms: the bytes are rewritten to
  // their shortest forms before the generated parser sees them, and that
  // copy is what runs out of memory here.
  const std::string padded =
      bytes_of("8A 80 80 80 80 00 94 80 80 80 80 00") + std::string(20, 'a');  // a text of 20 bytes
  Message out;
  ASSERT_TRUE(decode_message(span_of(padded), out).has_value());  // rule tables built, nothing left to build
  EXPECT_EQ(out.conversation(), std::string(20, 'a'));
  out.set_conversation("left over");
  std::optional<DecodeErrorKind> decoded;
  std::optional<DecodeErrorKind> merged;
  std::size_t refused = 0;
  {
    // Nothing in here may allocate beyond the decoders (a failed check would).
    AllocationMeter meter(/*ceiling=*/0);
    decoded = error_kind(decode_message(span_of(padded), out));
    merged = error_kind(merge_checked(span_of(padded), out));
    refused = meter.refused();
  }
  EXPECT_EQ(decoded, DecodeErrorKind::out_of_memory);
  EXPECT_EQ(merged, DecodeErrorKind::out_of_memory);
  EXPECT_GT(refused, 0U);
  EXPECT_FALSE(out.has_conversation()) << "a failed decode hands out nothing";
  EXPECT_EQ(DecodeError{DecodeErrorKind::out_of_memory}.message(), "out of memory");
  EXPECT_EQ(DecodeError{DecodeErrorKind::out_of_memory}.variant_name(), "Custom");
}

using OutOfMemoryDeathTest = ::testing::Test;

TEST_F(OutOfMemoryDeathTest, AFailureInsideTheGeneratedParserEndsTheProcess) {
  const std::string bytes = many_mentions();
  Message warm_up;
  ASSERT_TRUE(decode_message(span_of(bytes), warm_up).has_value());  // rule tables built
  EXPECT_DEATH(
      {
        Message fresh;
        AllocationMeter meter(/*ceiling=*/0);
        (void)decode_message(span_of(bytes), fresh);
      },
      "out of memory while parsing");
}

TEST(OutOfMemoryTest, RecordCheckersReportItAsAnError) {
  // Fields of twelve bytes and a last one cut short: the checks refuse it, and
  // building the error texts has no memory either.
  const std::string record(301, '\x0A');
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  bool any_accepted = false;
  {
    AllocationMeter meter(/*ceiling=*/0);
    any_accepted = open_pairing_container(bytes, bytes).has_value() || add_device_signature(bytes, bytes).has_value() ||
                   check_peer_identity(bytes, std::nullopt).has_value() ||
                   read_media_retry_notification(bytes, "id").has_value();
  }
  EXPECT_FALSE(any_accepted);
}

}  // namespace
}  // namespace ferrule::ferroschema
