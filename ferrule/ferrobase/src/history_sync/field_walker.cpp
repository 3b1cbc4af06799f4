#include "ferrule/ferrobase/src/history_sync/field_walker.h"

#include <algorithm>
#include <limits>
#include <string>

#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::history_sync {

namespace {

HistorySyncError malformed(std::string text) {
  return HistorySyncError(HistorySyncError::MalformedProtobuf{std::move(text)});
}

// The value length of a fixed-width wire type.
std::size_t fixed_width(std::uint32_t wire_type) noexcept { return wire_type == kWireFixed64 ? 8 : 4; }

}  // namespace

std::size_t FieldWalker::buffered_unread() const noexcept {
  const std::size_t buffered = reader_.unconsumed().size();
  return buffered > pending_ ? buffered - static_cast<std::size_t>(pending_) : 0;
}

std::expected<void, HistorySyncError> FieldWalker::refill() {
  auto read = reader_.read();
  if (!read) return std::unexpected(HistorySyncError(HistorySyncError::DecompressionError{std::move(read).error()}));
  return {};
}

// Drops the field handed out last. An oversized one is mostly still to
// inflate: its bytes are discarded as they come, so the buffer never holds
// more than one inflation step of it.
std::expected<void, HistorySyncError> FieldWalker::skip_pending() {
  while (pending_ > 0) {
    const std::size_t buffered = reader_.unconsumed().size();
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(pending_, buffered));
    reader_.consume(step);
    pending_ -= step;
    if (pending_ == 0) break;
    if (reader_.input_finished()) {
      pending_ = 0;
      return std::unexpected(malformed("length-delimited field truncated"));
    }
    ORVO_TRY_VOID(refill());
  }
  return {};
}

std::expected<std::optional<FieldSpan>, HistorySyncError> FieldWalker::next() {
  ORVO_TRY_VOID(skip_pending());
  while (true) {
    const ByteView buffer = reader_.unconsumed();
    const bool input_done = reader_.input_finished();
    if (buffer.empty()) {
      if (input_done) {
        if (reader_.stream_ended()) return std::nullopt;
        return std::unexpected(malformed("zlib stream truncated (missing terminator)"));
      }
      ORVO_TRY_VOID(refill());
      continue;
    }
    // Each step below either hands out a field, fails, or asks for more
    // bytes (`continue` after a refill) when the input is not exhausted.
    const auto tag = read_varint(buffer);
    if (!tag) {
      if (input_done || buffer.size() >= 10) return std::unexpected(malformed("truncated or overlong varint"));
      ORVO_TRY_VOID(refill());
      continue;
    }
    const auto wire_type = static_cast<std::uint32_t>(tag->value & 7);
    const std::uint64_t number = tag->value >> 3;
    std::uint64_t header = tag->length;
    std::uint64_t total = 0;
    switch (wire_type) {
      case kWireVarint: {
        const auto value = read_varint(buffer.subspan(tag->length));
        if (!value) {
          if (input_done || buffer.size() - tag->length >= 10) {
            return std::unexpected(malformed("truncated or overlong varint"));
          }
          ORVO_TRY_VOID(refill());
          continue;
        }
        total = header + value->length;
        break;
      }
      case kWireFixed64:
      case kWireFixed32: {
        total = header + fixed_width(wire_type);
        if (buffer.size() < total) {
          if (input_done) {
            return std::unexpected(
                malformed(wire_type == kWireFixed64 ? "fixed64 field truncated" : "fixed32 field truncated"));
          }
          ORVO_TRY_VOID(refill());
          continue;
        }
        break;
      }
      case kWireLen: {
        const auto length = read_varint(buffer.subspan(tag->length));
        if (!length) {
          if (input_done || buffer.size() - tag->length >= 10) {
            return std::unexpected(malformed("truncated or overlong varint"));
          }
          ORVO_TRY_VOID(refill());
          continue;
        }
        header += length->length;
        if (length->value > std::numeric_limits<std::uint64_t>::max() - header) {
          return std::unexpected(malformed("field span overflows: header=" + std::to_string(header) +
                                           ", len=" + std::to_string(length->value)));
        }
        total = header + length->value;
        if (total > max_field_len_) {
          // Handed out with its header only; the next call skips the value.
          pending_ = total;
          return FieldSpan{
              .start = buffer.first(static_cast<std::size_t>(header)),
              .total_len = total,
              .header_len = header,
              .field_number = static_cast<std::uint32_t>(
                  std::min<std::uint64_t>(number, std::numeric_limits<std::uint32_t>::max())),
              .wire_type = wire_type,
              .oversized = true,
          };
        }
        if (buffer.size() < total) {
          if (input_done) return std::unexpected(malformed("length-delimited field truncated"));
          ORVO_TRY_VOID(refill());
          continue;
        }
        break;
      }
      default: return std::unexpected(malformed("unknown wire type " + std::to_string(wire_type)));
    }
    pending_ = static_cast<std::size_t>(total);
    return FieldSpan{
        .start = buffer.first(pending_),
        .total_len = total,
        .header_len = header,
        .field_number = static_cast<std::uint32_t>(std::min<std::uint64_t>(number, std::numeric_limits<std::uint32_t>::max())),
        .wire_type = wire_type,
    };
  }
}

}  // namespace ferrule::ferrobase::history_sync
