#include "ferrule/ferrobase/src/history_sync/history_sync_error.h"

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::ferrobase::history_sync {

namespace {

std::string decode_error_debug(const ferroschema::DecodeError& error, bool pretty) {
  return support::DebugStruct("DecodeError", pretty)
      .field("description", support::debug_quoted(error.message()))
      .finish();
}

}  // namespace

std::string HistorySyncError::debug(bool pretty) const {
  using support::DebugTuple;
  return std::visit(
      support::Overload{
          [&](const DecompressionError& d) {
            return DebugTuple("DecompressionError", pretty).field(d.error.debug_string()).finish();
          },
          [&](const ProtobufDecodeError& p) {
            return DebugTuple("ProtobufDecodeError", pretty)
                .field(decode_error_debug(p.error, pretty))
                .finish();
          },
          [&](const MalformedProtobuf& m) {
            return DebugTuple("MalformedProtobuf", pretty).field(support::debug_quoted(m.text)).finish();
          },
          [](const UnreadConversations&) { return std::string("UnreadConversations"); },
      },
      payload_);
}

std::string HistorySyncError::display() const {
  return std::visit(
      support::Overload{
          [](const DecompressionError& d) { return "Failed to decompress history sync data: " + d.error.message(); },
          [](const ProtobufDecodeError& p) { return "Failed to decode HistorySync protobuf: " + p.error.message(); },
          [](const MalformedProtobuf& m) { return "Malformed protobuf: " + m.text; },
          [](const UnreadConversations&) {
            return std::string("remainder() called with unread conversations still in the stream");
          },
      },
      payload_);
}

}  // namespace ferrule::ferrobase::history_sync
