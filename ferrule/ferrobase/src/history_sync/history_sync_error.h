// history_sync_error.h - the failure of decoding a history-sync payload.
//
// The history-sync code logs its debug form after "Failed to process
// HistorySync data: ", and message() returns that same form; display()
// gives the sentence form for callers that report the failure as text.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_SYNC_ERROR_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_SYNC_ERROR_H

#include <cstdint>
#include <string>
#include <variant>

#include "ferrule/ferrobase/support/io_error.h"
#include "ferrule/ferroschema/src/decode_error.h"

namespace ferrule::ferrobase::history_sync {

class HistorySyncError {
 public:
  /// The decompressor failed.
  struct DecompressionError {
    support::IoError error;
  };
  /// The payload is not a valid protobuf message.
  struct ProtobufDecodeError {
    ferroschema::DecodeError error;
  };
  /// The message decoded but its content is malformed.
  struct MalformedProtobuf {
    std::string text;
  };
  struct UnreadConversations {};
  using Payload =
      std::variant<DecompressionError, ProtobufDecodeError, MalformedProtobuf, UnreadConversations>;
  enum class Kind : std::uint8_t {
    DecompressionError,
    ProtobufDecodeError,
    MalformedProtobuf,
    UnreadConversations
  };

  explicit HistorySyncError(Payload payload) : payload_(std::move(payload)) {}

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(payload_.index()); }
  [[nodiscard]] const Payload& payload() const { return payload_; }

  /// `DecompressionError(Custom { kind: InvalidData, error: "..." })`,
  /// `ProtobufDecodeError(DecodeError { description: "..." })`,
  /// `MalformedProtobuf("...")`, `UnreadConversations`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The debug form, which the history-sync code logs.
  [[nodiscard]] std::string message() const { return debug(); }
  /// The sentence form: "Failed to decompress history sync data: {}",
  /// "Failed to decode HistorySync protobuf: {}", "Malformed protobuf: {}",
  /// "remainder() called with unread conversations still in the stream".
  [[nodiscard]] std::string display() const;

 private:
  Payload payload_;
};

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_SYNC_ERROR_H
