// The checked decoder: every decode error, the limits, closed and open enums,
// unknown fields and merging.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/bot.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;
using testing::hex_of;
using testing::error_kind;
using testing::error_of;
using testing::span_of;
using K = DecodeErrorKind;

[[nodiscard]] std::expected<void, DecodeError> decode_hex(const char* hex, google::protobuf::Message& out,
                                                          DecodeLimits limits = {}) {
  return decode_checked(bytes_of(hex), out, limits);
}

struct ErrorCase {
  const char* name;
  const char* hex;
  DecodeError error;
  const char* text;
};

const ErrorCase kMessageErrors[] = {
    {"field number 0", "00", {K::invalid_field_number}, "invalid field number"},
    {"key of 2^32", "80 80 80 80 10", {K::invalid_field_number}, "invalid field number"},
    {"wire type 6", "0E", {K::invalid_wire_type, 0, 0, 6}, "invalid wire type: 6"},
    {"wire type 7", "0F", {K::invalid_wire_type, 0, 0, 7}, "invalid wire type: 7"},
    {"stray end group of an unknown field", "8C 01", {K::invalid_wire_type, 0, 0, 4}, "invalid wire type: 4"},
    {"end group on a known field", "0C", {K::wire_type_mismatch, 1, 2, 4},
     "wire type mismatch on field 1: expected 2, got 4"},
    {"string given a varint", "08 01", {K::wire_type_mismatch, 1, 2, 0},
     "wire type mismatch on field 1: expected 2, got 0"},
    {"message given fixed32", "1D 00 00 00 00", {K::wire_type_mismatch, 3, 2, 5},
     "wire type mismatch on field 3: expected 2, got 5"},
    {"varint with a tenth byte of 2", "88 01 FF FF FF FF FF FF FF FF FF 02", {K::varint_too_long},
     "varint exceeded maximum length of 10 bytes"},
    {"varint cut after nine bytes", "88 01 FF FF FF FF FF FF FF FF FF", {K::unexpected_end},
     "unexpected end of buffer"},
    {"key cut", "88", {K::unexpected_end}, "unexpected end of buffer"},
    {"string longer than the input", "0A 05 61", {K::unexpected_end}, "unexpected end of buffer"},
    {"fixed64 cut", "89 01 00 00", {K::unexpected_end}, "unexpected end of buffer"},
    {"invalid UTF-8", "0A 02 C3 28", {K::invalid_utf8}, "invalid UTF-8 in string field"},
    {"surrogate in UTF-8", "0A 03 ED A0 80", {K::invalid_utf8}, "invalid UTF-8 in string field"},
    {"nested length of 2^31", "1A 80 80 80 80 08", {K::length_too_large},
     "message length exceeds the 2 GiB protobuf size limit"},
    {"nested field runs past its message", "1A 02 0A 05 61 62 63 64 65", {K::unexpected_end},
     "unexpected end of buffer"},
    {"unknown group closed by another field", "8B 01 94 01", {K::invalid_end_group, 18},
     "invalid end-group tag: field number 18"},
    {"unknown group never closed", "8B 01 08 01", {K::unexpected_end}, "unexpected end of buffer"},
    {"unknown length-delimited past the input", "8A 01 05 00", {K::unexpected_end}, "unexpected end of buffer"},
};

TEST(CheckedDecodeTest, MessageDecodeErrors) {
  for (const auto& c : kMessageErrors) {
    SCOPED_TRACE(c.name);
    Message m;
    m.set_conversation("left over");
    const auto result = decode_hex(c.hex, m);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_EQ(m.ByteSizeLong(), 0U) << "no partial value is handed out";
  }
}

TEST(CheckedDecodeTest, VariantNames) {
  const std::pair<K, const char*> names[] = {
      {K::unexpected_end, "UnexpectedEof"}, {K::varint_too_long, "VarintTooLong"},
      {K::invalid_wire_type, "InvalidWireType"}, {K::invalid_field_number, "InvalidFieldNumber"},
      {K::length_too_large, "MessageTooLarge"}, {K::wire_type_mismatch, "WireTypeMismatch"},
      {K::invalid_utf8, "InvalidUtf8"}, {K::depth_exceeded, "RecursionLimitExceeded"},
      {K::invalid_end_group, "InvalidEndGroup"}, {K::element_budget_exceeded, "ElementMemoryLimitExceeded"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(DecodeError{kind}.variant_name(), name);
}

TEST(CheckedDecodeTest, AcceptedOddities) {
  Message m;
  EXPECT_TRUE(decode_hex("", m).has_value());
  EXPECT_EQ(m.ByteSizeLong(), 0U);
  // A ten-byte varint ending in 0x01 is valid; unknown fields of every wire type are skipped.
  ASSERT_TRUE(decode_hex("88 01 FF FF FF FF FF FF FF FF FF 01  89 01 00 00 00 00 00 00 00 00  8D 01 00 00 00 00"
                         "  8A 01 02 00 00  8B 01 08 01 8C 01  A0 08 05  0A 01 61",
                         m)
                  .has_value());
  EXPECT_EQ(m.conversation(), "a");
  EXPECT_EQ(hex_of(encode_ordered(m)), "0A 01 61") << "unknown fields are not kept";
  // A nested message of length 0 is present and empty.
  ASSERT_TRUE(decode_hex("F2 02 00", m).has_value());
  EXPECT_TRUE(m.has_reaction_message());
  EXPECT_EQ(hex_of(encode_ordered(m)), "F2 02 00");
}

// n WrappedMessage envelopes around an empty Message; each costs two levels.
std::string wrapped_chain(int n) {
  std::string inner;
  for (int i = 0; i < n; ++i) {
    Message outer;
    auto* wrapped = outer.mutable_view_once_message()->mutable_message();
    if (!wrapped->ParseFromString(inner)) ADD_FAILURE();
    inner = encode_ordered(outer);
  }
  return inner;
}

TEST(CheckedDecodeTest, NestingLimit) {
  Message m;
  const auto hundred_levels = wrapped_chain(50);
  const auto ok = decode_checked(hundred_levels, m);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(encode_ordered(m), hundred_levels);
  const auto too_deep = decode_checked(wrapped_chain(51), m);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
  // A smaller limit counts the same way.
  EXPECT_TRUE(decode_checked(wrapped_chain(2), m, {.depth = 4}).has_value());
  EXPECT_EQ(error_kind(decode_checked(wrapped_chain(3), m, {.depth = 5})), K::depth_exceeded);
  // Skipped groups count too.
  EXPECT_EQ(error_kind(decode_hex("8B 01 8C 01", m, {.depth = 0})), K::depth_exceeded);
  EXPECT_EQ(error_kind(decode_hex("8B 01 8B 01 8C 01 8C 01", m, {.depth = 1})), K::depth_exceeded);
  EXPECT_TRUE(decode_hex("8B 01 8B 01 8C 01 8C 01", m, {.depth = 2}).has_value());
}

TEST(CheckedDecodeTest, ElementBudget) {
  ContactsArrayMessage contacts;
  contacts.add_contacts();
  contacts.add_contacts();
  const std::string bytes = encode_ordered(contacts);
  ContactsArrayMessage out;
  // Two message elements need two element charges; strings are charged 24 bytes each.
  EXPECT_EQ(error_kind(decode_checked(bytes, out, {.element_budget = 0})), K::element_budget_exceeded);
  EXPECT_EQ(error_of(decode_checked(bytes, out, {.element_budget = 0})).value_or(DecodeError{}).message(),
            "element memory limit exceeded");
  EXPECT_TRUE(decode_checked(bytes, out).has_value());
  EXPECT_EQ(out.contacts_size(), 2);

  HistorySyncConfig config;
  config.add_supported_bot_channel_zbids("a");
  config.add_supported_bot_channel_zbids("b");
  const std::string strings = encode_ordered(config);
  EXPECT_TRUE(decode_checked(strings, config, {.element_budget = 48}).has_value());
  EXPECT_EQ(error_kind(decode_checked(strings, config, {.element_budget = 47})), K::element_budget_exceeded);
}

TEST(CheckedDecodeTest, ClosedEnumsDropUnknownNumbers) {
  ExtendedTextMessage m;
  ASSERT_TRUE(decode_hex("48 03", m).has_value());
  EXPECT_FALSE(m.has_font()) << "3 is not a font";
  ASSERT_TRUE(decode_hex("48 01 48 03", m).has_value());
  EXPECT_EQ(m.font(), ExtendedTextMessage::SYSTEM_TEXT) << "an unknown number keeps the earlier value";
  EXPECT_EQ(hex_of(encode_ordered(m)), "48 01");
  ASSERT_TRUE(decode_hex("48 FF FF FF FF FF FF FF FF FF 01", m).has_value());
  EXPECT_FALSE(m.has_font()) << "a negative number is never known";

  // Unknown elements of a repeated enum are left out, packed or not.
  CapabilityMetadata caps;
  ASSERT_TRUE(decode_hex("08 01 08 7F 0A 03 02 7E 03", caps).has_value());
  ASSERT_EQ(caps.capabilities_size(), 3);
  EXPECT_EQ(caps.capabilities(0), 1);
  EXPECT_EQ(caps.capabilities(1), 2);
  EXPECT_EQ(caps.capabilities(2), 3);
  EXPECT_EQ(hex_of(encode_ordered(caps)), "08 01 08 02 08 03") << "written one key per element";
}

TEST(CheckedDecodeTest, OpenEnumKeepsEveryNumber) {
  CoexStateSync::Mutation m;
  ASSERT_TRUE(decode_hex("20 07", m).has_value());
  EXPECT_EQ(m.operation(), 7);
  EXPECT_EQ(hex_of(encode_ordered(m)), "20 07");
}

TEST(CheckedDecodeTest, PackedAndUnpackedRepeatedScalars) {
  LoginPayload a;
  LoginPayload b;
  ASSERT_TRUE(decode_hex("70 01 70 02 70 FF FF FF FF FF FF FF FF FF 01", a).has_value());
  ASSERT_TRUE(decode_hex("72 0C 01 02 FF FF FF FF FF FF FF FF FF 01", b).has_value());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(a, b));
  EXPECT_EQ(a.numbers_14(2), -1);
  EXPECT_EQ(error_kind(decode_hex("72 03 01 02 FF", b)), K::unexpected_end) << "a varint cut by its run";
  EXPECT_EQ(error_of(decode_hex("75 00 00 00 00", b)), (DecodeError{K::wire_type_mismatch, 14, 2, 5}));
}

TEST(CheckedDecodeTest, OccurrencesMerge) {
  Message m;
  // Two image messages: the second's fields join the first's.
  ASSERT_TRUE(decode_hex("1A 03 0A 01 61 1A 03 12 01 62", m).has_value());
  EXPECT_EQ(m.image_message().url(), "a");
  EXPECT_EQ(m.image_message().mimetype(), "b");
  // int32 -1 in its five-byte form reads back as -1.
  ShopStorefrontMessage shop;
  ASSERT_TRUE(decode_hex("18 FF FF FF FF 0F", shop).has_value());
  EXPECT_EQ(shop.message_version(), -1);
  // bool: any non-zero varint.
  MessageKey key;
  ASSERT_TRUE(decode_hex("10 02", key).has_value());
  EXPECT_TRUE(key.from_me());
  ASSERT_TRUE(decode_hex("10 01 10 00", key).has_value());
  EXPECT_FALSE(key.from_me());
  EXPECT_EQ(error_of(decode_hex("12 00", key)), (DecodeError{K::wire_type_mismatch, 2, 0, 2}));
}

TEST(CheckedDecodeTest, OneofMembersReplaceEachOther) {
  InteractiveMessage m;
  ASSERT_TRUE(decode_hex("22 03 0A 01 61  2A 03 12 01 62", m).has_value());
  EXPECT_TRUE(m.has_collection_message());
  EXPECT_FALSE(m.has_shop_storefront_message());
  ASSERT_TRUE(decode_hex("2A 03 12 01 62  2A 03 0A 01 63", m).has_value());
  EXPECT_EQ(m.collection_message().id(), "b") << "a second occurrence of the same member merges";
  EXPECT_EQ(m.collection_message().biz_jid(), "c");
}

TEST(CheckedDecodeTest, MergeKeepsValueOnError) {
  Message m;
  m.set_conversation("kept");
  EXPECT_FALSE(merge_checked(span_of(bytes_of("1A 02 0A")), m).has_value());
  EXPECT_EQ(m.conversation(), "kept");
  EXPECT_FALSE(m.has_image_message());
  ASSERT_TRUE(merge_checked(span_of(bytes_of("1A 00")), m).has_value());
  EXPECT_EQ(m.conversation(), "kept");
  EXPECT_TRUE(m.has_image_message());
}

TEST(SyncActionDecodeTest, ValueBody) {
  SyncActionValue v;
  EXPECT_EQ(error_of(decode_sync_action_value(span_of(bytes_of("10 00")), v)),
            (DecodeError{K::wire_type_mismatch, 2, 2, 0}));
  EXPECT_FALSE(v.has_star_action()) << "nothing is created on a mismatch";
  // Skipped field numbers, with any wire type.
  ASSERT_TRUE(decode_sync_action_value(span_of(bytes_of("30 01 4A 00 51 00 00 00 00 00 00 00 00 6B 6C 08 05")), v)
                  .has_value());
  EXPECT_EQ(v.timestamp(), 5);
  // Budget 0: the timestamp still decodes, an action field does not.
  EXPECT_TRUE(decode_sync_action_value(span_of(bytes_of("08 01")), v, {.depth = 0}).has_value());
  EXPECT_EQ(error_kind(decode_sync_action_value(span_of(bytes_of("12 00")), v, {.depth = 0})), K::depth_exceeded);
  // Budget 1: an action decodes, a message inside it does not.
  EXPECT_TRUE(decode_sync_action_value(span_of(bytes_of("8A 01 00")), v, {.depth = 1}).has_value());
  EXPECT_EQ(error_kind(decode_sync_action_value(span_of(bytes_of("8A 01 02 12 00")), v, {.depth = 1})),
            K::depth_exceeded);
  // Two occurrences of one action merge; the timestamp's last value wins.
  ASSERT_TRUE(decode_sync_action_value(span_of(bytes_of("22 02 08 01 22 02 10 07 08 01 08 02")), v).has_value());
  EXPECT_TRUE(v.mute_action().muted());
  EXPECT_EQ(v.mute_action().mute_end_timestamp(), 7);
  EXPECT_EQ(v.timestamp(), 2);
  // A ten-byte timestamp is the negative number its 64 bits denote.
  ASSERT_TRUE(decode_sync_action_value(span_of(bytes_of("08 FF FF FF FF FF FF FF FF FF 01")), v).has_value());
  EXPECT_EQ(v.timestamp(), -1);
  EXPECT_EQ(error_kind(decode_sync_action_value(span_of(bytes_of("12 80 80 80 80 08")), v)), K::length_too_large);
  EXPECT_EQ(error_kind(decode_sync_action_value(span_of(bytes_of("12 FF FF FF FF 07 00")), v)), K::unexpected_end);
}

TEST(SyncActionDecodeTest, MutationPlaintext) {
  SyncActionData d;
  ASSERT_TRUE(decode_sync_action_data(span_of(bytes_of("")), d).has_value());
  EXPECT_FALSE(d.has_index() || d.has_value() || d.has_padding() || d.has_version());
  EXPECT_EQ(error_of(decode_sync_action_data(span_of(bytes_of("10 00")), d)),
            (DecodeError{K::wire_type_mismatch, 2, 2, 0}));
  ASSERT_TRUE(decode_sync_action_data(span_of(bytes_of("12 02 08 01 12 02 12 00")), d).has_value());
  EXPECT_EQ(d.value().timestamp(), 1);
  EXPECT_TRUE(d.value().has_star_action());
  EXPECT_EQ(error_kind(decode_sync_action_data(span_of(bytes_of("12 00")), d, {.depth = 0})), K::depth_exceeded);
  SyncActionData back;
  ASSERT_TRUE(decode_sync_action_data(span_of(encode_sync_action_data(d)), back).has_value());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back.value(), d.value()));
}

}  // namespace
}  // namespace ferrule::ferroschema
