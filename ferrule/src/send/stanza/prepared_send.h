// prepared_send.h - what the send entry hands a route and what a route
// hands back.
//
// A send goes through send::send_message (send/entry/send_message.h): the
// request checks, then exactly one route that encrypts under its own locks,
// then the Signal flush, the connection check, the acknowledgement waiter,
// the final `to` / `type` attributes, the write and the bookkeeping. The
// routes, all in namespace ferrule::send:
//
//   direct (send/direct/direct_send.h):
//     Task<SendResult<PreparedSend>> prepare_direct_send(DirectSendRequest request);
//   group  (send/group/group_send.h): group::prepare_group_send, whose
//     GroupSendOutcome the entry turns into a PreparedSend
//     (send/entry/route_outcomes.h);
//   peer   (send/peer/peer_send.h): peer::prepare_peer_message, whose
//     stanza becomes a PreparedSend with nothing else set.
//
// A route that fails has written nothing and holds no lock any more. A
// route never writes the stanza itself. The status post
// (group::send_status_broadcast) is a whole operation of its own and does
// not come through the entry.
#ifndef FERRULE_SRC_SEND_STANZA_PREPARED_SEND_H
#define FERRULE_SRC_SEND_STANZA_PREPARED_SEND_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/response_waiters.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/resolved_devices.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::client {
class Client;
struct PhashCheckData;
}  // namespace ferrule::client

namespace ferrule::send {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;

/// The error of every step of a send: a general error whose chain carries
/// the typed error (SendError, ClientError, DmEncryptError, ...);
/// request::send_conversion::downcast_client_error turns it into the
/// SendError of the public sends.
using SendFailure = ferrule::ferrobase::support::GeneralError;
template <class T>
using SendResult = std::expected<T, SendFailure>;

/// The edit kind of a message stanza: absent (std::nullopt), the empty kind
/// (no attribute), the fixed kinds "1", "2", "3", "7", "8", or a free text.
using EditKind = ferrule::ferrobase::messages::EditAttribute;

/// The `type` a caller wants the written stanza to carry, replacing the
/// route's. Codes 0 to 5 in this order.
enum class MessageStanzaType : std::uint8_t { Text, Media, Reaction, Poll, Event, Pay };

/// "text", "media", "reaction", "poll", "event", "pay".
[[nodiscard]] std::string_view stanza_type_text(MessageStanzaType type) noexcept;
/// A code as a stanza type; none for 6 and above (absence).
[[nodiscard]] std::optional<MessageStanzaType> stanza_type_from_code(std::uint8_t code) noexcept;

/// The shared, read-only message of a send.
using SharedMessage = std::shared_ptr<const ferrule::ferroschema::Message>;

/// What a direct send reports to its caller.
struct DeliverySummary {
  /// The number of the recipient's devices the send addressed.
  std::size_t recipient_device_count = 0;
  /// The recipient devices that got a ciphertext.
  std::size_t encrypted_count = 0;
  /// A recipient device with device id 0 got no ciphertext.
  bool primary_skipped = false;
  /// The pre-key fetch met a refusal (406) for some device.
  bool prekeys_refused = false;

  friend bool operator==(const DeliverySummary&, const DeliverySummary&) = default;
};

/// What a route hands back to the entry. Only `stanza` is required; every
/// other part is filled by the routes that have it.
struct PreparedSend {
  /// The finished <message>: the entry only replaces `to` (status
  /// reactions) and `type` (when the request names a stanza type).
  Node stanza;
  /// The participant hash; without it no acknowledgement waiter is stored.
  std::optional<std::string> phash;
  /// What the acknowledgement waiter keeps for the participant-hash check
  /// (send/group/phash_context.h makes it for group and direct sends);
  /// when absent the entry keeps the chat and the phash alone.
  std::optional<ferrule::client::PhashCheckData> ack_check;

  // direct route
  /// Devices addressed individually that got no ciphertext.
  std::vector<Jid> addressed_devices;
  /// The resolved device set (shared with the resolution cache); the
  /// acknowledgement waiter keeps it.
  std::shared_ptr<const ResolvedDevices> resolved_devices;
  /// Start the trusted-contact token issuance after the write.
  bool issue_tc_token_after_send = false;
  /// Returned to the caller of the entry.
  std::optional<DeliverySummary> delivery;

  // group route
  /// The group's devices the send fanned out to; present for every group
  /// send (it selects the group form of the connection check and waiter).
  std::shared_ptr<const std::vector<Jid>> reached_devices;
  /// The identity the message went out under (own LID or own PN JID).
  std::optional<Jid> sender_identity;
  /// The bookkeeping to run after a successful write (the sender-key
  /// holders and the stale device lists of a group send); never fails.
  std::move_only_function<ferrule::ferrobase::support::Task<void>()> after_write;
  /// The group send lock, when the route holds it; the entry keeps it
  /// through the write and the bookkeeping and then releases it.
  std::optional<ferrule::cache::HeldLock> chat_lock;

  // direct and group routes
  /// The 32-byte secret of the message's reporting context.
  std::optional<std::array<std::uint8_t, 32>> message_secret;
};

/// The direct route's input (one-to-one chats, bots, status reactions).
struct DirectSendRequest {
  std::shared_ptr<ferrule::client::Client> client;
  /// The target: the chat, or the status author of a status reaction.
  Jid to;
  SharedMessage message;
  std::string id;
  /// Send time, whole seconds of Unix time.
  std::int64_t timestamp = 0;
  std::vector<Node> extra_nodes;
  std::optional<EditKind> edit;
  /// The caller sent to the status broadcast address (a status reaction).
  bool status_chat = false;
  /// Bypass the direct-device cache.
  bool force_device_refresh = false;
  /// Do not store the sent-message record (a retransmission).
  bool skip_sent_record = false;
};

/// The input of send::send_message (send/entry/send_message.h).
struct SendMessageRequest {
  std::shared_ptr<ferrule::client::Client> client;
  /// The chat as the caller names it.
  Jid to;
  SharedMessage message;
  /// The stanza id; generated when absent; an empty one is refused.
  std::optional<std::string> message_id;
  /// Send time in Unix seconds; now when absent.
  std::optional<std::int64_t> timestamp;
  /// Appended to the stanza; "enc", "plaintext", "participants" and
  /// "device-identity" are refused.
  std::vector<Node> extra_nodes;
  std::optional<EditKind> edit;
  /// Send through the peer route (ignored for a group target).
  bool peer = false;
  /// Group route: read the group's metadata from the server.
  bool refresh_group_metadata = false;
  /// Direct route: bypass the device cache; group route: refresh devices.
  bool force_device_refresh = false;
  /// A retransmission: no sent-message record, no acknowledgement waiter,
  /// no message secret kept.
  bool retransmission = false;
  /// Replaces the written stanza's `type`.
  std::optional<MessageStanzaType> stanza_type;
};

/// The options of Client::send_message_with_options.
struct SendOptions {
  std::vector<Node> extra_nodes;
  std::optional<std::string> message_id;
  /// Disappearing-message timer in seconds; 0 is ignored.
  std::optional<std::uint32_t> ephemeral_expiration;
  bool refresh_group_metadata = false;
  bool force_device_refresh = false;
  std::optional<MessageStanzaType> stanza_type;
};

/// What a successful public send returns.
struct SendReceipt {
  std::string message_id;
  /// Absent for group, peer, status and channel sends.
  std::optional<DeliverySummary> delivery;
  Jid chat;
  /// The message as sent (after the expiration was written).
  SharedMessage message;
};

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_STANZA_PREPARED_SEND_H
