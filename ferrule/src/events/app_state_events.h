// app_state_events.h - payloads of the client events that carry changes
// made on the account's other devices (app-state actions) and history sync.
#ifndef FERRULE_SRC_EVENTS_APP_STATE_EVENTS_H
#define FERRULE_SRC_EVENTS_APP_STATE_EVENTS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/src/events/link_events.h"

namespace ferrule::events {

/// The key of one message: its chat, id, direction and group sender.
struct MessageKey {
  Jid chat;
  std::string id;
  bool from_me = false;
  std::optional<Jid> participant;
};

/// The account's own push name changed.
struct SelfPushNameUpdated {
  std::string name;
};
struct PinUpdate {
  Jid chat;
  bool pinned = false;
  std::int64_t action_time_ms = 0;
};
struct MuteUpdate {
  Jid chat;
  bool muted = false;
  /// The end of the mute (as the action carries it), when muted for a while.
  std::optional<std::int64_t> mute_end;
  std::int64_t action_time_ms = 0;
};
struct ArchiveUpdate {
  Jid chat;
  bool archived = false;
  std::int64_t action_time_ms = 0;
};
struct StarUpdate {
  MessageKey key;
  bool starred = false;
};
struct MarkChatAsReadUpdate {
  Jid chat;
  bool read = false;
  std::optional<std::int64_t> last_message_timestamp;
};
struct DeleteChatUpdate {
  Jid chat;
  /// Messages up to this time (Unix seconds) are deleted.
  std::int64_t boundary = 0;
};
struct ClearChatUpdate {
  Jid chat;
  std::int64_t boundary = 0;
};
struct UserStatusMuteUpdate {
  Jid jid;
  bool muted = false;
};
struct DeleteMessageForMeUpdate {
  MessageKey key;
};
struct LabelEditUpdate {
  std::string label_id;
  std::string name;
  std::int32_t color = 0;
  bool deleted = false;
};
struct LabelAssociationUpdate {
  Jid chat;
  std::string label_id;
  bool labeled = false;
  std::int64_t action_time_ms = 0;
};
/// One history-sync chunk, still compressed. Published only after the
/// protocol client has applied (and stored) what it needs of the chunk.
struct HistorySync {
  std::optional<std::string> peer_data_request_session_id;
  std::optional<std::uint32_t> chunk_order;
  std::optional<std::uint32_t> progress;
  /// The zlib-compressed blob as received (shared, not copied).
  ferrule::ferrobase::binary::SharedBytes compressed_blob;
  /// The bytes it inflated to.
  std::uint64_t decompressed_size = 0;
  /// The notification's sync type as its wire value; 0 when it had none.
  std::uint32_t sync_type = 0;
};
struct MessageLabelAssociationUpdate {
  MessageKey key;
  std::string label_id;
  bool labeled = false;
};
struct QuickReplyUpdate {
  std::string shortcut;
  std::string message;
  bool deleted = false;
};
struct DisableLinkPreviewsUpdate {
  bool disabled = false;
};
struct ContactRemoved {
  Jid jid;
};
/// Call-log records synchronised from the phone.
struct CallLogSync {
  std::string call_id;
  Jid peer;
  std::int64_t timestamp = 0;
  std::uint64_t duration_seconds = 0;
  bool video = false;
  bool incoming = false;
};
struct LockChatUpdate {
  Jid chat;
  bool locked = false;
  std::int64_t action_time_ms = 0;
};
struct FavoriteStickerUpdate {
  std::string file_hash;
  bool favorite = false;
};
struct RemoveRecentStickerUpdate {
  std::string file_hash;
};
struct FavoritesUpdate {
  std::vector<Jid> chats;
};

/// A kind slot that the protocol client never raises; kept so that every
/// ordinal keeps its place and kind bit.
template <std::uint8_t Ordinal>
struct UnraisedKind {};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_APP_STATE_EVENTS_H
