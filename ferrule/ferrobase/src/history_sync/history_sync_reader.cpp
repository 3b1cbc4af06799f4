#include "ferrule/ferrobase/src/history_sync/history_sync_reader.h"

#include <algorithm>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"
#include "ferrule/ferrobase/src/history_sync/field_walker.h"
#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::history_sync {

namespace {

/// The top-level field of the history-sync message that holds a conversation.
constexpr std::uint32_t kReaderConversationField = 2;

[[nodiscard]] bool is_conversation_field(const FieldSpan& field) noexcept {
  return field.field_number == kReaderConversationField && field.wire_type == kWireLen;
}

[[nodiscard]] HistorySyncError reader_out_of_memory() {
  return HistorySyncError(HistorySyncError::DecompressionError{
      support::IoError::of_kind(support::IoKind::Other, "out of memory while reading history sync")});
}

[[nodiscard]] HistorySyncError rest_limit_error(std::size_t limit) {
  return HistorySyncError(HistorySyncError::MalformedProtobuf{
      "history sync fields outside conversations exceed " + std::to_string(limit) + " bytes"});
}

void log_skipped_conversation(const std::string& reason) {
  const auto logger = support::logger_for(detail::kLogTarget);
  if (!logger->should_log(spdlog::level::debug)) return;
  logger->debug("Skipping undecodable history-sync conversation: {}", reason);
}

}  // namespace

/// The reader's state, kept behind a pointer: the inflater's reader borrows
/// the blob and the walker borrows the inflater's reader, so none may move.
struct HistorySyncReader::State {
  State(binary::SharedBytes payload, const HistorySyncReaderLimits& reader_limits)
      : blob(std::move(payload)),
        limits(reader_limits),
        inflate(std::make_unique<binary::InflateReader>(blob.span(), limits.initial_capacity, limits.growth_step,
                                                        limits.max_decompressed)),
        walker(std::make_unique<FieldWalker>(
            *inflate, std::max<std::uint64_t>(limits.max_conversation_bytes, limits.max_rest_bytes))) {}

  /// Gives the inflater back to its pool and lets go of the payload; the
  /// fields kept for remainder() stay.
  void release_stream() noexcept {
    walker.reset();
    inflate.reset();
    blob = binary::SharedBytes();
  }

  /// Releases the stream and every buffer.
  void finish() noexcept {
    release_stream();
    binary::Bytes().swap(rest);
  }

  /// Ends the reading with `error`, which later calls return again.
  [[nodiscard]] HistorySyncError fail(HistorySyncError error) {
    finish();
    failure = error;
    return error;
  }

  /// The next top-level field, or none at the end (the inflater is given
  /// back then).
  [[nodiscard]] std::expected<std::optional<FieldSpan>, HistorySyncError> next_field() {
    if (failure) return std::unexpected(*failure);
    if (!walker) return std::nullopt;
    auto field = walker->next();
    if (!field) return std::unexpected(fail(std::move(field).error()));
    if (!*field) release_stream();
    return *field;
  }

  /// Keeps the raw bytes of a field other than a conversation.
  [[nodiscard]] std::expected<void, HistorySyncError> keep(const FieldSpan& field) {
    if (field.oversized || field.total_len > limits.max_rest_bytes - std::min(rest.size(), limits.max_rest_bytes)) {
      return std::unexpected(fail(rest_limit_error(limits.max_rest_bytes)));
    }
    rest.insert(rest.end(), field.start.begin(), field.start.end());
    return {};
  }

  binary::SharedBytes blob;
  HistorySyncReaderLimits limits;
  std::unique_ptr<binary::InflateReader> inflate;
  std::unique_ptr<FieldWalker> walker;
  binary::Bytes rest;
  std::uint64_t skipped = 0;
  std::optional<HistorySyncError> failure;
};

HistorySyncReader::HistorySyncReader(binary::SharedBytes blob, HistorySyncReaderLimits limits)
    : state_(std::make_unique<State>(std::move(blob), limits)) {}

HistorySyncReader::~HistorySyncReader() = default;
HistorySyncReader::HistorySyncReader(HistorySyncReader&&) noexcept = default;
HistorySyncReader& HistorySyncReader::operator=(HistorySyncReader&&) noexcept = default;

std::uint64_t HistorySyncReader::skipped_count() const noexcept { return state_ ? state_->skipped : 0; }

std::size_t HistorySyncReader::rest_size() const noexcept { return state_ ? state_->rest.size() : 0; }

std::expected<std::optional<ByteView>, HistorySyncError> HistorySyncReader::next_conversation_bytes() {
  if (!state_) return std::unexpected(HistorySyncError(HistorySyncError::MalformedProtobuf{"reader already consumed"}));
  return support::guard_allocation(
      [&]() -> std::expected<std::optional<ByteView>, HistorySyncError> {
        while (true) {
          ORVO_TRY(field, state_->next_field());
          if (!field) return std::nullopt;
          if (!is_conversation_field(*field)) {
            ORVO_TRY_VOID(state_->keep(*field));
            continue;
          }
          if (field->oversized || field->total_len > state_->limits.max_conversation_bytes) {
            ++state_->skipped;
            log_skipped_conversation("conversation of " + std::to_string(field->total_len) +
                                     " bytes exceeds the limit of " +
                                     std::to_string(state_->limits.max_conversation_bytes) + " bytes");
            continue;
          }
          return field->value();
        }
      },
      [&] { return state_->fail(reader_out_of_memory()); });
}

std::expected<bool, HistorySyncError> HistorySyncReader::decode_next_conversation(ferroschema::Conversation& target) {
  while (true) {
    ORVO_TRY(bytes, next_conversation_bytes());
    if (!bytes) return false;
    const auto decoded = ferroschema::decode_history_sync_conversation_into(*bytes, target);
    if (decoded) return true;
    ++state_->skipped;
    log_skipped_conversation(decoded.error().message());
  }
}

std::expected<std::optional<ferroschema::Conversation>, HistorySyncError> HistorySyncReader::next_conversation() {
  return support::guard_allocation(
      [&]() -> std::expected<std::optional<ferroschema::Conversation>, HistorySyncError> {
        ferroschema::Conversation conversation;
        ORVO_TRY(found, decode_next_conversation(conversation));
        if (!found) return std::nullopt;
        return std::optional<ferroschema::Conversation>(std::move(conversation));
      },
      [&] { return state_ ? state_->fail(reader_out_of_memory()) : reader_out_of_memory(); });
}

std::expected<ferroschema::HistorySync, HistorySyncError> HistorySyncReader::remainder() && {
  if (!state_) return std::unexpected(HistorySyncError(HistorySyncError::MalformedProtobuf{"reader already consumed"}));
  // The reader is consumed whatever happens: its state goes at the end of
  // this call, and with it the inflater (back to its pool) and the buffers.
  const std::unique_ptr<State> state = std::move(state_);
  return support::guard_allocation(
      [&]() -> std::expected<ferroschema::HistorySync, HistorySyncError> {
        while (true) {
          ORVO_TRY(field, state->next_field());
          if (!field) break;
          if (is_conversation_field(*field)) {
            return std::unexpected(state->fail(HistorySyncError(HistorySyncError::UnreadConversations{})));
          }
          ORVO_TRY_VOID(state->keep(*field));
        }
        ferroschema::HistorySync history;
        const auto decoded = ferroschema::decode_history_sync(state->rest, history);
        state->finish();
        if (!decoded) return std::unexpected(HistorySyncError(HistorySyncError::ProtobufDecodeError{decoded.error()}));
        return history;
      },
      [&] { return state->fail(reader_out_of_memory()); });
}

}  // namespace ferrule::ferrobase::history_sync
