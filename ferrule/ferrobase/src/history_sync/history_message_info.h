// history_message_info.h - what the message-secret collection needs to know
// about one history message.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_MESSAGE_INFO_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_MESSAGE_INFO_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/src/history_sync/wire_cursor.h"

namespace ferrule::ferrobase::history_sync {

/// The kind of message whose secret is kept, which picks its retention.
enum class MessageClass : std::uint8_t {
  Text = 0,         ///< an ordinary message
  PollOrEvent = 1,  ///< a poll creation (any version) or an event
  Bot = 2,          ///< a bot chat's or a bot-related message (decided by the sink)
};

/// One history message as the message-secret sink sees it. Texts and bytes
/// are borrowed from the scanned buffer (or from the decoded message) and
/// live only as long as the call that hands the record over.
struct HistoryMessageInfo {
  std::optional<std::int64_t> timestamp;  ///< message time, Unix seconds
  std::string_view chat_id;               ///< the conversation id
  std::string_view message_id;
  ByteView message_secret;
  std::optional<std::string_view> key_participant;  ///< participant of the message key
  std::optional<std::string_view> participant;      ///< the message's own participant field
  bool from_me = false;
  MessageClass message_class = MessageClass::Text;  ///< Text or PollOrEvent
  bool bot_flag = false;                            ///< bot metadata in a context info
};

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_HISTORY_MESSAGE_INFO_H
