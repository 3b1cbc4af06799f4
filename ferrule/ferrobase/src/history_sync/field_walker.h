// field_walker.h - hands out the top-level fields of a zlib-compressed
// protobuf message one whole field at a time, inflating only as far as the
// current field needs.
//
//   binary::InflateReader reader(blob, 64 * 1024, 64 * 1024, limit);
//   FieldWalker walker(reader);
//   while (true) {
//     ORVO_TRY(field, walker.next());
//     if (!field) break;                 // the stream ended cleanly
//     ... field->value() ...             // valid until the next call
//   }
//
// A field is buffered whole before it is handed out, so the buffer holds at
// most the largest field; its growth is driven by the bytes that actually
// inflate, never by a length the stream announces, and the reader's limit
// bounds the total.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_FIELD_WALKER_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_FIELD_WALKER_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "ferrule/ferrobase/src/history_sync/history_sync_error.h"
#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferrobase::binary {
class InflateReader;
}  // namespace ferrule::ferrobase::binary

namespace ferrule::ferrobase::history_sync {

/// One whole top-level field, a view into the reader's buffer that stays
/// valid until the next call of FieldWalker::next.
struct FieldSpan {
  ByteView start;                ///< the whole field: tag, length prefix and value
  std::uint64_t total_len = 0;   ///< start.size()
  std::uint64_t header_len = 0;  ///< tag, plus the length prefix for wire type 2
  std::uint32_t field_number = 0;
  std::uint32_t wire_type = 0;  ///< 0, 1, 2 or 5
  /// A length-delimited field longer than the walker's field limit: its
  /// value was discarded as it inflated and never buffered, so `start`
  /// holds the header alone and value() is empty.
  bool oversized = false;

  /// The value bytes (after the header).
  [[nodiscard]] ByteView value() const noexcept { return start.subspan(static_cast<std::size_t>(header_len)); }
};

/// Walks the top-level fields of an inflating reader, which it borrows.
class FieldWalker {
 public:
  explicit FieldWalker(binary::InflateReader& reader) noexcept : reader_(reader) {}
  /// A walker that buffers no field longer than `max_field_len` bytes (tag
  /// and length prefix included): a longer length-delimited field is handed
  /// out `oversized` and its value is skipped as it inflates.
  FieldWalker(binary::InflateReader& reader, std::uint64_t max_field_len) noexcept
      : reader_(reader), max_field_len_(max_field_len) {}

  /// The next whole field; none at the clean end of the stream. Errors
  /// (MalformedProtobuf): "truncated or overlong varint", "fixed64 field
  /// truncated", "fixed32 field truncated", "length-delimited field
  /// truncated", "field span overflows: header={}, len={}", "unknown wire
  /// type {}", "zlib stream truncated (missing terminator)"; a failing
  /// refill is a DecompressionError with the reader's error.
  [[nodiscard]] std::expected<std::optional<FieldSpan>, HistorySyncError> next();

  /// Inflated bytes buffered and not yet handed out (the field handed out
  /// last counts as handed out).
  [[nodiscard]] std::size_t buffered_unread() const noexcept;

 private:
  [[nodiscard]] std::expected<void, HistorySyncError> refill();
  [[nodiscard]] std::expected<void, HistorySyncError> skip_pending();

  binary::InflateReader& reader_;
  std::uint64_t max_field_len_ = UINT64_MAX;
  std::uint64_t pending_ = 0;  // length of the field handed out last, still to skip
};

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_FIELD_WALKER_H
