// conversation_scan.h - reads one conversation of a history-sync blob for
// its message secrets, its trusted-contact token and its LID/phone pair.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_DETAIL_CONVERSATION_SCAN_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_DETAIL_CONVERSATION_SCAN_H

#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/src/history_sync/scan_blob.h"
#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferroschema {
class HistorySyncMessage;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::history_sync::detail {

/// Scans conversations one after another; keeps one decode buffer for the
/// messages that need a full decode.
class ConversationScanner {
 public:
  ConversationScanner(HistoryMsgSecretSink& sink, HistorySyncSummary& summary, const ScanLimits& limits);
  ~ConversationScanner();
  ConversationScanner(const ConversationScanner&) = delete;
  ConversationScanner& operator=(const ConversationScanner&) = delete;

  /// Scans one conversation (the value of a top-level field 2). Never fails:
  /// a malformed field ends the conversation and what it gathered is used.
  void scan(ByteView conversation);

  /// Entries the sink reported so far (saturating).
  [[nodiscard]] std::uint64_t message_entries() const noexcept { return message_entries_; }

 private:
  void add_message(ByteView message, std::string_view chat_id);

  HistoryMsgSecretSink& sink_;
  HistorySyncSummary& summary_;
  const ScanLimits& limits_;
  std::uint64_t message_entries_ = 0;
  std::unique_ptr<ferroschema::HistorySyncMessage> decoded_;
};

}  // namespace ferrule::ferrobase::history_sync::detail

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_DETAIL_CONVERSATION_SCAN_H
