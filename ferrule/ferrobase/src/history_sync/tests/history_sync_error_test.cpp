#include "ferrule/ferrobase/src/history_sync/history_sync_error.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::history_sync {
namespace {

TEST(HistorySyncError, DebugFormsInVariantOrder) {
  using support::IoError;
  using support::IoKind;
  const ferroschema::DecodeError decode{ferroschema::DecodeErrorKind::unexpected_end};
  const struct {
    HistorySyncError error;
    HistorySyncError::Kind kind;
    std::string debug;
    std::string display;
  } cases[] = {
      {HistorySyncError(HistorySyncError::DecompressionError{
           IoError::of_kind(IoKind::InvalidData, "corrupt deflate stream")}),
       HistorySyncError::Kind::DecompressionError,
       R"(DecompressionError(Custom { kind: InvalidData, error: "corrupt deflate stream" }))",
       "Failed to decompress history sync data: corrupt deflate stream"},
      {HistorySyncError(HistorySyncError::ProtobufDecodeError{decode}),
       HistorySyncError::Kind::ProtobufDecodeError,
       "ProtobufDecodeError(DecodeError { description: " + support::debug_quoted(decode.message()) + " })",
       "Failed to decode HistorySync protobuf: " + decode.message()},
      {HistorySyncError(HistorySyncError::MalformedProtobuf{"conversation without \"id\""}),
       HistorySyncError::Kind::MalformedProtobuf, R"(MalformedProtobuf("conversation without \"id\""))",
       R"(Malformed protobuf: conversation without "id")"},
      {HistorySyncError(HistorySyncError::UnreadConversations{}), HistorySyncError::Kind::UnreadConversations,
       "UnreadConversations", "remainder() called with unread conversations still in the stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.message(), c.debug);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
