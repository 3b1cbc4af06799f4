// history_sync_reader.h - reads a zlib-compressed history-sync payload as a
// stream of conversations, then the rest of the message in one go.
//
//   HistorySyncReader reader(blob);
//   while (true) {
//     ORVO_TRY(conversation, reader.next_conversation());
//     if (!conversation) break;          // no conversation left
//     ... *conversation ...
//   }
//   ORVO_TRY(rest, std::move(reader).remainder());   // HistorySync without conversations
//
// The payload is inflated only as far as the current top-level field needs.
// Each conversation is decoded on its own; every other top-level field is
// kept raw, in stream order, and decoded once by remainder(). A conversation
// that does not decode, or is longer than the limit, is skipped and counted;
// the stream goes on. Memory stays bounded by the limits below whatever the
// payload announces: the total inflated size, the size of one conversation,
// and the bytes kept outside conversations.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_SYNC_READER_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_SYNC_READER_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/history_sync/history_sync_error.h"
#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferrobase::history_sync {

/// The bounds of one reader.
struct HistorySyncReaderLimits {
  /// The most bytes the payload may inflate to in all.
  std::size_t max_decompressed = 64 * 1024 * 1024;
  /// The longest conversation field decoded (tag and length included);
  /// longer ones are skipped and counted without being buffered.
  std::size_t max_conversation_bytes = 16 * 1024 * 1024;
  /// The most bytes of top-level fields other than conversations kept for
  /// remainder(); more fails the reader.
  std::size_t max_rest_bytes = 16 * 1024 * 1024;
  /// The inflater's buffer starts at this size and grows by `growth_step`.
  std::size_t initial_capacity = 64 * 1024;
  std::size_t growth_step = 64 * 1024;
};

/// One payload's reader; owned by the decode job. Movable, not copyable.
class HistorySyncReader {
 public:
  explicit HistorySyncReader(binary::SharedBytes blob, HistorySyncReaderLimits limits = {});
  ~HistorySyncReader();
  HistorySyncReader(HistorySyncReader&&) noexcept;
  HistorySyncReader& operator=(HistorySyncReader&&) noexcept;
  HistorySyncReader(const HistorySyncReader&) = delete;
  HistorySyncReader& operator=(const HistorySyncReader&) = delete;

  /// The next conversation that decodes; none once the stream has no
  /// conversation left. A broken stream fails with the scanner's error
  /// (DecompressionError or MalformedProtobuf), and so does every later call.
  [[nodiscard]] std::expected<std::optional<ferroschema::Conversation>, HistorySyncError> next_conversation();

  /// Decodes the next conversation that decodes into `target` (reusing its
  /// storage): true when one was decoded, false when none is left.
  [[nodiscard]] std::expected<bool, HistorySyncError> decode_next_conversation(ferroschema::Conversation& target);

  /// The payload bytes of the next conversation field within the limit,
  /// valid until the next call; none at the end of the stream. Fields of
  /// other numbers are kept for remainder() on the way.
  [[nodiscard]] std::expected<std::optional<ByteView>, HistorySyncError> next_conversation_bytes();

  /// Reads the rest of the stream and decodes every top-level field other
  /// than the conversations as one HistorySync message. UnreadConversations
  /// when a conversation is still in the stream; ProtobufDecodeError when
  /// the kept fields do not decode. The inflater goes back to its pool and
  /// the buffers are released in every case.
  [[nodiscard]] std::expected<ferroschema::HistorySync, HistorySyncError> remainder() &&;

  /// Conversations skipped because they did not decode or were too long.
  [[nodiscard]] std::uint64_t skipped_count() const noexcept;
  /// Bytes kept so far for remainder().
  [[nodiscard]] std::size_t rest_size() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_SYNC_READER_H
