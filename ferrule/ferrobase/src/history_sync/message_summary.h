// message_summary.h - reads one history message straight from its bytes,
// copying nothing, and tells whether it carries a message secret worth
// handing to the message-secret sink.
//
// The answer equals what a full decode followed by summarize_decoded (in
// decoded_message_rules.h) gives; the rare shapes this reader does not
// handle itself (group fields, a repeated message or wrapper, more than 40
// wrapper levels) come back as NeedsFullDecode.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_MESSAGE_SUMMARY_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_MESSAGE_SUMMARY_H

#include <cstdint>

#include "ferrule/ferrobase/src/history_sync/history_message_info.h"

namespace ferrule::ferrobase::history_sync {

/// The verdict on one history message.
struct MessageSummary {
  enum class Kind : std::uint8_t {
    Found,            ///< `info` holds the message (its chat_id left empty)
    Skip,             ///< nothing of interest, or the message is malformed
    NeedsFullDecode,  ///< decode the message in full and ask summarize_decoded
  };
  Kind kind = Kind::Skip;
  HistoryMessageInfo info;
};

/// Summarises one history message (a conversation's field 2: field 1 is
/// the stored message record). Texts must be valid UTF-8; a forwarded
/// message, one without a key id or without a secret is skipped.
[[nodiscard]] MessageSummary summarize_message(ByteView history_message);

/// The most wrapper levels followed to the innermost content.
inline constexpr int kMaxWrapperDepth = 40;

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_MESSAGE_SUMMARY_H
