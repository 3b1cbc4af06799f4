// decoded_message_rules.h - the message-secret rules on a fully decoded
// history message: the slow path for the messages the byte reader of
// message_summary.h leaves to a full decode.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_DECODED_MESSAGE_RULES_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_DECODED_MESSAGE_RULES_H

#include <optional>

#include "ferrule/ferrobase/src/history_sync/history_message_info.h"

namespace ferrule::ferroschema {
class HistorySyncMessage;
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::history_sync {

/// PollOrEvent when the innermost content (after the device-sent,
/// ephemeral, view-once, document-with-caption and edit wrappers, at most 40
/// levels) is a poll creation (three versions) or an event; Text otherwise.
[[nodiscard]] MessageClass message_class(const ferroschema::Message& message);
/// Whether the context info of the message, or of its innermost content,
/// carries bot metadata.
[[nodiscard]] bool has_bot_metadata(const ferroschema::Message& message);
/// Whether the message is left out of message-secret seeding: its
/// innermost content is marked forwarded (false when 40 wrapper levels do
/// not reach the innermost content).
[[nodiscard]] bool skip_message_content(const ferroschema::Message& message);

/// The summary of a decoded history message (views into `message`, which
/// must outlive it; chat_id left empty), or none when it is skipped: no key
/// or key id, forwarded, no secret, or a text that is not valid UTF-8.
[[nodiscard]] std::optional<HistoryMessageInfo> summarize_decoded(const ferroschema::HistorySyncMessage& message);

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_DECODED_MESSAGE_RULES_H
