// Varints in every form protobuf allows: up to ten bytes, keys and lengths
// also zero-padded beyond their shortest form. Only what is really malformed
// is refused, with the kind of error it is.
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;
using testing::hex_of;
using testing::span_of;
using K = DecodeErrorKind;

struct AcceptedCase {
  const char* name;
  const char* hex;
  /// The value written back in shortest forms.
  const char* canonical;
};

// Message: field 1 `conversation` (string), field 3 `image_message` (whose
// field 1 is `url`), unknown field 17.
const AcceptedCase kAccepted[] = {
    {"key in two bytes", "8A 00 01 61", "0A 01 61"},
    {"key in five bytes", "8A 80 80 80 00 01 61", "0A 01 61"},
    {"key in six bytes", "8A 80 80 80 80 00 01 61", "0A 01 61"},
    {"key in ten bytes", "8A 80 80 80 80 80 80 80 80 00 01 61", "0A 01 61"},
    {"length in six bytes", "0A 81 80 80 80 80 00 61", "0A 01 61"},
    {"length in ten bytes", "0A 81 80 80 80 80 80 80 80 80 00 61", "0A 01 61"},
    {"padded key and length inside a nested message", "1A 88 80 80 80 80 80 00 8A 80 80 80 80 00 01 61",
     "1A 03 0A 01 61"},
    {"nested message length in ten bytes", "1A 83 80 80 80 80 80 80 80 80 00 0A 01 61", "1A 03 0A 01 61"},
    {"unknown varint field with a padded key", "88 81 80 80 80 80 00 05 0A 01 61", "0A 01 61"},
    {"unknown length-delimited field with a padded length", "8A 01 82 80 80 80 80 00 00 00 0A 01 61", "0A 01 61"},
    {"unknown group with padded keys inside and at its end",
     "8B 81 80 80 80 80 00 88 80 80 80 80 00 01 8C 81 80 80 80 80 00 0A 01 61", "0A 01 61"},
    {"value in ten bytes ending in 0x01", "88 01 FF FF FF FF FF FF FF FF FF 01 0A 01 61", "0A 01 61"},
};

TEST(VarintFormsTest, EveryValidFormIsAccepted) {
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.name);
    Message m;
    const auto result = decode_checked(bytes_of(c.hex), m);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(hex_of(encode_ordered(m)), c.canonical);
  }
}

TEST(VarintFormsTest, PaddedFormsInsideListsMapsAndPackedRuns) {
  // A packed run of three numbers behind a six-byte length.
  LoginPayload login;
  ASSERT_TRUE(decode_checked(bytes_of("72 83 80 80 80 80 00 01 02 03"), login).has_value());
  ASSERT_EQ(login.numbers_14_size(), 3);
  EXPECT_EQ(login.numbers_14(2), 3);

  // A map entry (action 70, field 2) whose key and value keys are padded.
  SyncActionValue value;
  const auto map = decode_checked(
      bytes_of("B2 04 12  12 8B 80 80 80 80 00  8A 80 80 80 80 00 01 6B  12 01 76"), value);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  ASSERT_EQ(value.action_70().pairs().count("k"), 1U);
  EXPECT_EQ(value.action_70().pairs().at("k"), "v");

  // A merge takes padded forms too.
  Message m;
  m.set_conversation("kept");
  ASSERT_TRUE(merge_checked(span_of(bytes_of("1A 85 80 80 80 80 00 0A 01 61 12 00")), m).has_value());
  EXPECT_EQ(m.conversation(), "kept");
  EXPECT_EQ(m.image_message().url(), "a");
  EXPECT_TRUE(m.image_message().has_mimetype());
}

struct RefusedCase {
  const char* name;
  const char* hex;
  DecodeErrorKind kind;
};

const RefusedCase kRefused[] = {
    {"eleven-byte varint", "88 01 80 80 80 80 80 80 80 80 80 80 00", K::varint_too_long},
    {"tenth byte above 1", "88 01 FF FF FF FF FF FF FF FF FF 02", K::varint_too_long},
    {"eleven-byte key", "8A 80 80 80 80 80 80 80 80 80 00 01 61", K::varint_too_long},
    {"key of 2^32 in five bytes", "80 80 80 80 10", K::invalid_field_number},
    {"key of 2^63 in ten bytes", "80 80 80 80 80 80 80 80 80 01", K::invalid_field_number},
    {"padded key naming field 0", "82 80 80 80 80 00", K::invalid_field_number},
    {"padded key of wire type 7", "8F 80 80 80 80 00", K::invalid_wire_type},
    {"padded key cut short", "8A 80 80 80", K::unexpected_end},
    {"padded length past the input", "0A 82 80 80 80 80 00 61", K::unexpected_end},
    {"padded nested length of 2^31", "1A 80 80 80 80 88 80 00", K::length_too_large},
    {"padded nested length past the input", "1A 84 80 80 80 80 80 00 0A 01", K::unexpected_end},
};

TEST(VarintFormsTest, MalformedVarintsAreRefusedWithTheirKind) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    Message m;
    const auto result = decode_checked(bytes_of(c.hex), m);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().message();
    EXPECT_EQ(m.ByteSizeLong(), 0U);
  }
}

}  // namespace
}  // namespace ferrule::ferroschema
