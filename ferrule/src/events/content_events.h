// content_events.h - payloads of the client events about what arrives on a
// live connection: messages and receipts, notifications, presence and chat
// state, contacts, calls, device lists and identities, and diagnostics of
// the receive and send paths.
//
// Message records and their decoded contents are shared read-only and only
// declared here; handlers that read them include their own headers.
#ifndef FERRULE_SRC_EVENTS_CONTENT_EVENTS_H
#define FERRULE_SRC_EVENTS_CONTENT_EVENTS_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/stanza/receipt_vocabulary.h"
#include "ferrule/src/events/link_events.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::ferrobase::iq::groups {
struct GroupNotificationAction;
}  // namespace ferrule::ferrobase::iq::groups
namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message

namespace ferrule::events {

/// The record of a received message (chat, sender, id, time, ...).
using SharedMessageInfo = std::shared_ptr<const ferrule::message::MessageInfo>;
/// A decoded end-to-end message.
using SharedMessageContent = std::shared_ptr<const ferrule::ferroschema::Message>;

/// One received message with its record.
struct ReceivedMessage {
  SharedMessageContent content;
  SharedMessageInfo info;
};
/// Decrypted incoming messages, published after their batch commit.
struct Message {
  std::vector<ReceivedMessage> messages;
  /// True when the batch came from the offline drain.
  bool offline = false;
  /// True once the durability hook has committed these messages.
  bool durably_committed = false;
};
/// A receipt from the service: a device received, read or played
/// messages, the own devices read something, or a protocol-level variant.
struct Receipt {
  /// The chat the receipt belongs to.
  Jid chat;
  /// The device that sent the receipt (the member, in groups).
  Jid sender;
  /// The message ids, listed ones first, then the receipt's own id.
  std::vector<std::string> message_ids;
  /// The receipt's type (absent, empty and "delivery" are Delivered).
  ferrule::ferrobase::stanza::ReceiptType type = ferrule::ferrobase::stanza::ReceiptTypeName::Delivered;
  /// When it happened: its "t" attribute, else the time it was read.
  std::chrono::system_clock::time_point timestamp{};
  /// An own device reported on a chat of this account.
  bool is_from_me = false;
  /// The peer chat an own-account receipt names, as given.
  std::optional<Jid> recipient;
  /// The sender's phone-number address, when the receipt names it.
  std::optional<Jid> sender_pn;
  /// The receipt was delivered from the offline backlog.
  bool offline = false;
};
/// The server acknowledged a stanza this client sent.
struct AckReceived {
  std::string id;
  std::string ack_class;
  Jid from;
  std::optional<std::int64_t> timestamp;
  std::optional<std::string> error;
};
/// A message that could not be decrypted (raised once per message id).
struct UndecryptableMessage {
  SharedMessageInfo info;
  bool is_unavailable = false;
  bool is_decrypt_failure = true;
};
/// A notification without an event of its own (and group notifications).
struct Notification {
  SharedStanza stanza;
};
/// A contact started or stopped typing or recording.
struct ChatState {
  Jid chat;
  Jid sender;
  /// 0 typing, 1 recording audio, 2 idle.
  std::uint8_t state = 2;
};
/// A contact's availability.
struct Presence {
  Jid jid;
  bool unavailable = false;
  /// Last seen, Unix seconds, when the server told it.
  std::optional<std::int64_t> last_seen;
};
/// A profile picture changed or was removed.
struct PictureUpdate {
  Jid jid;
  bool removed = false;
  std::int64_t timestamp = 0;
};
/// A contact's status ("about") text changed.
struct AboutUpdate {
  Jid jid;
  std::string about;
  std::int64_t timestamp = 0;
};
/// A contact moved to a new phone number.
struct ContactNumberChanged {
  Jid old_jid;
  Jid new_jid;
  std::optional<Jid> old_lid;
  std::optional<Jid> new_lid;
  std::int64_t timestamp = 0;
};
/// A contact's record changed (for example after its LID became known).
struct ContactUpdated {
  Jid jid;
  std::int64_t timestamp = 0;
};
/// A privacy-token or business notification.
struct BusinessUpdate {
  Jid jid;
  SharedStanza stanza;
};
/// One change of a group, from a group notification (one event per change,
/// in the notification's order).
struct GroupUpdate {
  Jid group;
  /// The notification's attributes.
  std::optional<std::string> id;
  std::optional<std::string> notify;
  std::optional<std::string> offline;
  /// Who made the change, and that person's phone-number JID.
  std::optional<Jid> participant;
  std::optional<Jid> participant_pn;
  std::optional<std::string> participant_username;
  std::optional<std::string> participant_country_code;
  bool is_lid_addressing = false;
  bool missing_participant_identification = false;
  /// The change's position in the notification, from 0.
  std::uint32_t action_index = 0;
  /// When the change was made (the notification's "t").
  std::chrono::sys_time<std::chrono::milliseconds> timestamp{};
  /// The change itself (its kind and details).
  std::shared_ptr<const ferrule::ferrobase::iq::groups::GroupNotificationAction> action;
};
/// A contact's entry in the address book changed (app-state contact action).
struct ContactUpdate {
  Jid jid;
  std::optional<std::string> full_name;
  std::optional<std::string> first_name;
  std::int64_t action_time_ms = 0;
};
/// A call signal (offer, accept, terminate, ...), with its stanza.
struct Call {
  std::string call_id;
  Jid caller;
  std::int64_t timestamp = 0;
  SharedStanza stanza;
};
/// A call ended.
struct CallEnded {
  std::string call_id;
  Jid caller;
  std::int64_t timestamp = 0;
  bool terminated = false;
};
/// A call was answered or rejected on another device.
struct CallHandledElsewhere {
  std::string call_id;
  Jid caller;
  std::int64_t timestamp = 0;
  bool rejected = false;
};
/// A user's device list changed.
struct DeviceListUpdate {
  Jid user;
  std::vector<std::uint16_t> devices;
  // [SECTION] device notifications
  /// The user's LID, when the notification named it.
  std::optional<Jid> lid;
  /// "add", "remove" or "update".
  std::string operation;
  /// The key index of each of `devices`, in the same order.
  std::vector<std::optional<std::uint32_t>> key_indexes;
  /// The signed key-index list that came with an add or remove: its bytes
  /// (when any) and its time.
  std::optional<std::vector<std::uint8_t>> key_index_list_bytes;
  std::optional<std::int64_t> key_index_list_timestamp;
  /// The contact hash of an update.
  std::optional<std::string> hash;
};
/// A contact's identity key changed.
struct IdentityChange {
  Jid jid;
  std::int64_t timestamp = 0;
  /// Detected by this client (a session, a message) rather than announced
  /// by the server.
  bool implicit = false;
  /// The contact's LID, when the notification named it.
  std::optional<Jid> lid;
};
/// The phone asked for an address-book sync.
struct ContactSyncRequested {
  std::int64_t timestamp = 0;
  /// Sync changes after this time (Unix seconds), when given.
  std::optional<std::int64_t> after;
};
/// The default disappearing-message timer of a chat or the account changed.
struct DisappearingModeChanged {
  Jid jid;
  std::uint32_t duration_seconds = 0;
  std::int64_t setting_timestamp = 0;
};
/// Live reaction counts of channel posts.
struct ChannelLiveCounts {
  struct Post {
    std::uint64_t server_id = 0;
    std::vector<std::pair<std::string, std::uint64_t>> reactions;
  };
  Jid channel;
  std::vector<Post> posts;
};
/// A MEX update notification.
struct MexUpdate {
  SharedStanza stanza;
};
/// An app-state sync pass left collections unsynced.
struct AppStateSyncIncomplete {
  std::vector<std::string> fatal;
  std::vector<std::string> retryable;
  std::vector<std::string> skipped;
  bool flag = false;
};
/// A key-share or migration protocol message arrived.
struct ProtocolMessageReceived {
  SharedMessageContent content;
  SharedMessageInfo info;
};
/// A frame was sent (observation of the send path).
struct FrameSent {
  std::string stanza_id;
  std::uint64_t bytes = 0;
};
/// The receive pipeline skipped a message or failed to decrypt it.
struct DecryptFailure {
  std::optional<std::string> detail;
  std::string enc_type;
  SharedMessageInfo info;
  std::uint64_t enc_position = 0;
  std::uint8_t reason = 0;
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_CONTENT_EVENTS_H
