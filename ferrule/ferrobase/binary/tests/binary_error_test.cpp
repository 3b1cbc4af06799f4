#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/error_chain.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::binary {
namespace {

TEST(BinaryErrorText, DisplayTexts) {
  const std::pair<BinaryError, std::string> cases[] = {
      {BinaryError::io(IoError::of_kind(IoKind::Other, "boom")), "I/O error: boom"},
      {BinaryError::invalid_token(242), "Invalid token read from stream: 242"},
      {BinaryError::invalid_node(), "Invalid node format"},
      {BinaryError::non_string_key(), "Attribute key was not a string"},
      {BinaryError::attr_parse("x"), "Attribute parsing failed: x"},
      {BinaryError::missing_attr("id"), "Missing required attribute: id"},
      {BinaryError::invalid_utf8(Utf8Error{3, std::nullopt}),
       "Data is not valid UTF-8: incomplete utf-8 byte sequence from index 3"},
      {BinaryError::zlib("data error"), "Zlib decompression error: data error"},
      {BinaryError::jid(JidError::invalid_format("x")), "JID parsing error: Invalid JID format: x"},
      {BinaryError::unexpected_eof(), "Unexpected end of binary data"},
      {BinaryError::empty_data(), "Received empty data where payload was expected"},
      {BinaryError::leftover_data(1), "Leftover data after decoding: 1 bytes"},
      {BinaryError::attr_list({}), "Multiple attribute parsing errors: []"},
      {BinaryError::max_depth_exceeded(), "Node nesting exceeded the maximum depth"},
      {BinaryError::plan_mismatch(), "Exact-marshal encode diverged from its size plan"},
      {BinaryError::unexpected_format_byte(0x78),
       "Packed payload starts with format byte 0x78, expected an uncompressed 0x00"},
      {BinaryError::unexpected_format_byte(2),
       "Packed payload starts with format byte 0x02, expected an uncompressed 0x00"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(BinaryErrorText, AttrListUsesDebugForms) {
  std::vector<BinaryError> list;
  list.push_back(BinaryError::missing_attr("id"));
  list.push_back(BinaryError::attr_parse("bad \"t\""));
  list.push_back(BinaryError::invalid_token(242));
  list.push_back(BinaryError::jid(JidError::parse(IntErrorKind::Empty)));
  const auto error = BinaryError::attr_list(std::move(list));
  EXPECT_EQ(error.to_string(),
            "Multiple attribute parsing errors: [MissingAttr(\"id\"), AttrParse(\"bad \\\"t\\\"\"), InvalidToken(242), "
            "Jid(Parse(ParseIntError { kind: Empty }))]");
}

TEST(BinaryErrorClone, CopiesExactlyAndKeepsTypedCauses) {
  const auto jid = BinaryError::jid(JidError::invalid_format("x")).clone();
  EXPECT_EQ(jid.to_string(), "JID parsing error: Invalid JID format: x");
  const auto parse = BinaryError::jid(JidError::parse(IntErrorKind::InvalidDigit)).clone();
  EXPECT_EQ(parse.jid_error(), JidError::parse(IntErrorKind::InvalidDigit));
  ASSERT_NE(parse.cause(), nullptr);
  EXPECT_NE(ferrule::ferrobase::support::error_as<JidError>(parse.cause()), nullptr);

  const auto io = BinaryError::io(IoError::of_kind(IoKind::InvalidData, "bad")).clone();
  EXPECT_TRUE(io.io_error().is(IoKind::InvalidData));
  EXPECT_EQ(io.to_string(), "I/O error: bad");

  std::vector<BinaryError> list;
  list.push_back(BinaryError::leftover_data(3));
  list.push_back(BinaryError::missing_attr("a"));
  list.push_back(BinaryError::invalid_utf8(Utf8Error{0, 1}));
  const auto original = BinaryError::attr_list(std::move(list));
  const auto copy = original.clone();
  ASSERT_EQ(copy.errors().size(), 3u);
  EXPECT_EQ(copy.to_string(), original.to_string());
  EXPECT_EQ(copy.debug_string(), original.debug_string());
  EXPECT_EQ(copy.errors()[0].count(), 3u);
  EXPECT_EQ(copy.errors()[2].utf8_error(), (Utf8Error{0, 1}));
}

TEST(BinaryErrorDebug, EveryVariantFollowsTheGeneralRules) {
  std::vector<BinaryError> list;
  list.push_back(BinaryError::missing_attr("id"));
  list.push_back(BinaryError::unexpected_eof());
  const std::pair<BinaryError, std::string> cases[] = {
      {BinaryError::io(IoError::of_kind(IoKind::Other, "boom")), R"(Io(Custom { kind: Other, error: "boom" }))"},
      {BinaryError::invalid_token(242), "InvalidToken(242)"},
      {BinaryError::invalid_node(), "InvalidNode"},
      {BinaryError::non_string_key(), "NonStringKey"},
      {BinaryError::attr_parse("a\"b"), R"(AttrParse("a\"b"))"},
      {BinaryError::missing_attr("id"), R"(MissingAttr("id"))"},
      {BinaryError::invalid_utf8(Utf8Error{3, 1}), "InvalidUtf8(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {BinaryError::zlib("data error"), R"(Zlib("data error"))"},
      {BinaryError::jid(JidError::invalid_format("x")), R"(Jid(InvalidFormat("x")))"},
      {BinaryError::jid(JidError::parse(IntErrorKind::PosOverflow)), "Jid(Parse(ParseIntError { kind: PosOverflow }))"},
      {BinaryError::unexpected_eof(), "UnexpectedEof"},
      {BinaryError::empty_data(), "EmptyData"},
      {BinaryError::leftover_data(3), "LeftoverData(3)"},
      {BinaryError::attr_list(std::move(list)), R"(AttrList([MissingAttr("id"), UnexpectedEof]))"},
      {BinaryError::attr_list({}), "AttrList([])"},
      {BinaryError::max_depth_exceeded(), "MaxDepthExceeded"},
      {BinaryError::plan_mismatch(), "PlanMismatch"},
      {BinaryError::unexpected_format_byte(2), "UnexpectedFormatByte(2)"},
  };
  for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug_string(), debug);
}

TEST(BinaryErrorCause, OnlyWrappingVariantsHaveACause) {
  const auto io = BinaryError::io(IoError::of_kind(IoKind::UnexpectedEof, "short read"));
  ASSERT_NE(io.cause(), nullptr);
  EXPECT_EQ(io.cause()->to_string(), "short read");
  EXPECT_NE(ferrule::ferrobase::support::error_as<IoError>(io.cause()), nullptr);

  const auto utf8 = BinaryError::invalid_utf8(Utf8Error{3, std::nullopt});
  ASSERT_NE(utf8.cause(), nullptr);
  EXPECT_EQ(utf8.cause()->to_string(), "incomplete utf-8 byte sequence from index 3");

  // Jid -> JidError -> ParseIntError.
  const auto jid = BinaryError::jid(JidError::parse(IntErrorKind::Empty));
  ASSERT_NE(jid.cause(), nullptr);
  EXPECT_EQ(jid.cause()->to_string(), "Failed to parse component: cannot parse integer from empty string");
  const auto* parse = jid.cause()->source();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->to_string(), "cannot parse integer from empty string");
  EXPECT_EQ(parse->debug_string(), "ParseIntError { kind: Empty }");
  ASSERT_NE(ferrule::ferrobase::support::error_as<ParseIntError>(parse), nullptr);
  EXPECT_EQ(ferrule::ferrobase::support::error_as<ParseIntError>(parse)->kind, IntErrorKind::Empty);
  EXPECT_EQ(JidError::invalid_format("x").cause(), nullptr);

  std::vector<BinaryError> list;
  list.push_back(BinaryError::missing_attr("id"));
  const BinaryError no_cause[] = {BinaryError::invalid_token(1), BinaryError::missing_attr("id"),
                                  BinaryError::attr_list(std::move(list)), BinaryError::leftover_data(1),
                                  BinaryError::unexpected_format_byte(2)};
  for (const auto& error : no_cause) EXPECT_EQ(error.cause(), nullptr) << error.debug_string();
}

TEST(BinaryErrorOutOfMemory, IsAnIoErrorWithItsText) {
  const auto first = BinaryError::out_of_memory();
  const auto second = BinaryError::out_of_memory();
  EXPECT_EQ(first.to_string(), "I/O error: out of memory");
  EXPECT_TRUE(first.io_error().is(IoKind::Other));
  EXPECT_EQ(first.cause(), second.cause());  // one shared error, made before it is needed
}

TEST(BinaryErrorFromIo, ZlibKeepsTheText) {
  const auto error = BinaryError::zlib_from_io(IoError::of_kind(IoKind::InvalidData, "need dictionary"));
  EXPECT_EQ(error.kind(), BinaryError::Kind::Zlib);
  EXPECT_EQ(error.text(), "need dictionary");
}

TEST(Utf8, ErrorsMatchTheirPosition) {
  const struct {
    Bytes bytes;
    std::optional<Utf8Error> error;
  } cases[] = {
      {{'a', 0xC3, 0xA9}, std::nullopt},
      {{'a', 0xC3, 0x28}, Utf8Error{1, 1}},
      {{0xE2, 0x82}, Utf8Error{0, std::nullopt}},
      {{0xE2, 0x82, 0x41}, Utf8Error{0, 2}},
      {{0xF0, 0x9F, 0x98, 0x80}, std::nullopt},
      {{0xF0, 0x9F, 0x98, 0x41}, Utf8Error{0, 3}},
      {{0xED, 0xA0, 0x80}, Utf8Error{0, 1}},
      {{0xC0, 0x80}, Utf8Error{0, 1}},
      {{0xF5}, Utf8Error{0, 1}},
      {{0xE0, 0x80}, Utf8Error{0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_utf8(c.bytes), c.error);
  EXPECT_EQ(utf8_lossy(Bytes{'a', 0xFF, 'b', 0xE2, 0x82}), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
