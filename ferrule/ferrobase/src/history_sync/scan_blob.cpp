#include "ferrule/ferrobase/src/history_sync/scan_blob.h"

#include <limits>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/history_sync/detail/conversation_scan.h"
#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"
#include "ferrule/ferrobase/src/history_sync/field_walker.h"
#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/history_sync/push_name.h"
#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::history_sync {

namespace {

// Top-level fields of the history-sync message that the scan reads.
constexpr std::uint32_t kConversation = 2;
constexpr std::uint32_t kPushName = 7;
constexpr std::uint32_t kPnLidMapping = 15;
constexpr std::uint32_t kNctSalt = 19;

// The entry count at which the sink's list is pre-sized.
constexpr std::uint64_t kHintThreshold = 128;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Pre-sizes the sink's entry list from how far through the blob the scan
// is: the entries so far, scaled by the inflated bytes the whole blob is
// expected to give over those consumed, plus an eighth, capped.
void reserve_from_progress(HistoryMsgSecretSink& sink, const binary::InflateReader& reader,
                           const FieldWalker& walker, std::uint64_t compressed_size, std::uint64_t entries) {
  const std::uint64_t produced = reader.total_out();
  const std::uint64_t unread = walker.buffered_unread();
  const std::uint64_t consumed = produced > unread && produced - unread > 0 ? produced - unread : 1;
  const std::uint64_t read_in = reader.input_consumed();
  const std::uint64_t projected = read_in == 0 ? produced : mul_sat(produced, compressed_size) / read_in;
  std::uint64_t estimate = mul_sat(entries, projected) / consumed;
  estimate = add_sat(estimate, estimate / 8);
  if (estimate > kMaxEntryHint) estimate = kMaxEntryHint;
  if (estimate <= entries) return;
  const std::uint64_t more = estimate - entries;
  if (sink.capacity() - sink.size() < more) sink.reserve_more(static_cast<std::size_t>(more));
}

std::expected<HistorySyncSummary, HistorySyncError> scan_unguarded(binary::SharedBytes blob,
                                                                  const std::optional<std::string>& own_user,
                                                                  HistoryMsgSecretSink& sink,
                                                                  const ScanLimits& limits) {
  binary::InflateReader reader(blob.span(), kInflateStep, kInflateStep, limits.max_decompressed);
  FieldWalker walker(reader);
  HistorySyncSummary summary;
  detail::ConversationScanner conversations(sink, summary, limits);
  bool hinted = false;
  const std::size_t dropped_before = sink.dropped();
  while (true) {
    ORVO_TRY(field, walker.next());
    if (!field) break;
    if (field->wire_type != kWireLen) continue;
    const ByteView value = field->value();
    switch (field->field_number) {
      case kConversation:
        ++summary.conversation_count;
        conversations.scan(value);
        if (!hinted && conversations.message_entries() >= kHintThreshold) {
          hinted = true;
          reserve_from_progress(sink, reader, walker, blob.size(), conversations.message_entries());
        }
        break;
      case kPushName:
        if (own_user && !summary.own_push_name) summary.own_push_name = find_own_push_name(value, *own_user);
        break;
      case kPnLidMapping:
        if (auto entry = parse_pn_lid_mapping(value)) {
          if (summary.lid_pn_mappings.size() < limits.max_lid_pn_mappings) {
            summary.lid_pn_mappings.push_back(std::move(*entry));
          } else {
            ++summary.dropped_entries;
          }
        }
        break;
      case kNctSalt:
        if (!value.empty()) summary.nct_salt = binary::Bytes(value.begin(), value.end());
        break;
      default: break;
    }
  }
  summary.decompressed_size = reader.total_out();
  resolve_lid_pn_conflicts(summary.lid_pn_mappings);
  const std::size_t secrets_dropped = sink.dropped() - dropped_before;
  if (summary.dropped_entries != 0 || secrets_dropped != 0) {
    support::logger_for(detail::kLogTarget)
        ->warn("History sync blob exceeded the collection limits: dropped {} token or mapping entries and {} "
               "message secrets",
               summary.dropped_entries, secrets_dropped);
  }
  summary.blob = std::move(blob);
  return summary;
}

}  // namespace

std::expected<HistorySyncSummary, HistorySyncError> scan_blob(binary::SharedBytes blob,
                                                              std::optional<std::string> own_user,
                                                              HistoryMsgSecretSink& sink, const ScanLimits& limits) {
  return support::guard_allocation(
      [&] { return scan_unguarded(std::move(blob), own_user, sink, limits); },
      [] {
        return HistorySyncError(HistorySyncError::DecompressionError{
            support::IoError::of_kind(support::IoKind::Other, "out of memory while scanning history sync")});
      });
}

}  // namespace ferrule::ferrobase::history_sync
