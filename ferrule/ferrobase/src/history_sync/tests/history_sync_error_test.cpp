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
  } cases[] = {
      {HistorySyncError(HistorySyncError::DecompressionError{
           IoError::of_kind(IoKind::InvalidData, "corrupt deflate stream")}),
       HistorySyncError::Kind::DecompressionError,
       R"(DecompressionError(Custom { kind: InvalidData, error: "corrupt deflate stream" }))"},
      {HistorySyncError(HistorySyncError::ProtobufDecodeError{decode}),
       HistorySyncError::Kind::ProtobufDecodeError,
       "ProtobufDecodeError(DecodeError { description: " + support::debug_quoted(decode.message()) + " })"},
      {HistorySyncError(HistorySyncError::MalformedProtobuf{"conversation without \"id\""}),
       HistorySyncError::Kind::MalformedProtobuf, R"(MalformedProtobuf("conversation without \"id\""))"},
      {HistorySyncError(HistorySyncError::UnreadConversations{}), HistorySyncError::Kind::UnreadConversations,
       "UnreadConversations"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.message(), c.debug);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
