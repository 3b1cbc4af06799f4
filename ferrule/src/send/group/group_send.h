// group_send.h - the group and status routes of the send pipeline: a
// message to a group encrypted once with the account's sender key (created,
// rotated or re-distributed where needed), and a status update posted to an
// audience the caller names.
//
//   // the group route: the entry writes the stanza, then does the bookkeeping
//   ORVO_CO_TRY(prepared, co_await group::prepare_group_send(std::move(request)));
//   ... flush Signal state, register the waiter (phash_context.h), write prepared.stanza ...
//   co_await group::finish_group_send(client, std::move(prepared.sender_key_update));
//   prepared.group_lock.reset();          // after the write and the bookkeeping
//
//   // a status post does the whole job itself
//   auto posted = co_await group::send_status_broadcast(std::move(status_request));
//
// Lock order: the group's (or status broadcast's) chat lock is taken first;
// the Signal-address locks of the distribution targets and the sender-key
// locks are taken by the group encryption under it; the device-topology
// lock only after the write (finish_group_send). Log target
// "ferrule::send".
#ifndef FERRULE_SRC_SEND_GROUP_GROUP_SEND_H
#define FERRULE_SRC_SEND_GROUP_GROUP_SEND_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/src/client/context/group_info.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/request/send_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::group {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::client::context::GroupInfo;
using ferrule::ferrobase::support::GeneralError;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

inline constexpr const char* kLogTarget = "ferrule::send";
/// The chain iteration from which the own sender key of a group is replaced.
inline constexpr std::uint32_t kSenderKeyRotationIteration = 1000;
/// The text of a group route that runs before the account has a LID.
inline constexpr const char* kNoLidText = "LID not set, cannot send to group";

/// The input of the group route, built by the send entry.
struct GroupSendRequest {
  std::shared_ptr<ferrule::client::Client> client;
  /// The group (group server).
  Jid group;
  /// The message; shared and read-only.
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// Never empty.
  std::string message_id;
  /// Further children of <message> (reserved tags already refused).
  std::vector<Node> extra_nodes;
  std::optional<ferrule::ferrobase::messages::EditAttribute> edit;
  /// Read the group's metadata from the server, not from the cache.
  bool refresh_group_metadata = false;
  /// Resolve the group's devices from the server before anything else.
  bool force_device_refresh = false;
  /// Do not keep the message for retries.
  bool skip_sent_record = false;
};

/// What the entry records after the write: the devices that received the
/// sender-key distribution message in this send (finish_group_send).
struct SenderKeyTrackingUpdate {
  /// The group's text key (its JID's text).
  std::string group_key;
  /// Devices that now hold the own sender key (own-account devices
  /// included; they are never recorded).
  std::vector<Jid> skdm_devices;
  /// The device-topology journal sequence read when the send began; a
  /// device-list change of one of the devices' users after it drops the
  /// update.
  std::uint64_t topology_sequence = 0;
  /// The group as the send saw it; its LID/phone-number pairs count as
  /// the same user for the change check.
  std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo> group;
  /// Users whose cached device lists are dropped after the write.
  std::vector<std::string> stale_device_users;
};

/// What the group route hands back to the entry.
struct GroupSendOutcome {
  /// The finished <message> stanza (to, id, type, addressing_mode, phash).
  Node stanza;
  /// The participant hash; the entry registers its ack waiter with it.
  std::optional<std::string> phash;
  /// The group's devices that the send fanned out to.
  std::shared_ptr<const std::vector<Jid>> reached_devices;
  /// The own JID the message is sent under (own LID in a LID-addressed
  /// group, else the own phone-number JID).
  Jid sender;
  /// None when nobody received the distribution and no device list is stale.
  std::optional<SenderKeyTrackingUpdate> sender_key_update;
  /// The group's chat lock when the route distributed or rotated the key;
  /// the entry keeps it through the write and finish_group_send.
  std::optional<ferrule::cache::HeldLock> group_lock;
  /// The message secret of the reporting token, when one was made.
  std::optional<std::array<std::uint8_t, 32>> message_secret;
};

/// The group route: group metadata, own identity, the sent-message record,
/// the sender-key decision (create, rotate from iteration 1000, or
/// distribute to the devices that lack it), the encryption, and one retry
/// with a forced distribution when the key turned out to be missing.
/// Errors: the group metadata's, "client is not logged in" (a
/// ClientError in the chain), kNoLidText, device resolution, tracking reset,
/// key deletion and encryption errors. Nothing is written; a lock it took
/// is released on every error.
[[nodiscard]] Task<std::expected<GroupSendOutcome, GeneralError>> prepare_group_send(
    GroupSendRequest request);

/// The bookkeeping after the write of a group (or status) stanza: records
/// the holders of the own sender key (unless a device list of theirs
/// changed since the send began), then drops the cached device lists of
/// the stale users, in order. Never fails; logs what it could not do.
[[nodiscard]] Task<void> finish_group_send(std::shared_ptr<ferrule::client::Client> client,
                                           std::optional<SenderKeyTrackingUpdate> update);

/// Who may read a status update.
enum class StatusPrivacy : std::uint8_t { Contacts = 0, Allowlist = 1, Denylist = 2 };

/// "contacts", "allowlist" or "denylist".
[[nodiscard]] std::string_view status_privacy_text(StatusPrivacy privacy) noexcept;

struct StatusSendRequest {
  std::shared_ptr<ferrule::client::Client> client;
  /// The status message; shared and read-only.
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// The readers: user JIDs by phone number or LID.
  std::vector<Jid> recipients;
  StatusPrivacy status_setting = StatusPrivacy::Contacts;
  /// The stanza id; made when absent. Given, it must not be empty.
  std::optional<std::string> message_id;
  std::vector<Node> extra_nodes;
  /// Fetch the audience's device lists from the server.
  bool force_device_refresh = false;
};

/// A status stanza ready to be written, under the status chat lock.
struct StatusPrepared {
  /// to = the status broadcast JID, with the whole audience in <participants>.
  Node stanza;
  std::string message_id;
  /// The status broadcast JID.
  Jid to;
  /// The tracking update after the write (finish_group_send).
  std::optional<SenderKeyTrackingUpdate> sender_key_update;
  /// The status chat lock, held until the bookkeeping is done.
  ferrule::cache::HeldLock status_lock;
  std::optional<std::array<std::uint8_t, 32>> message_secret;
};

/// The status route up to the write: request checks (InvalidRequest), LID
/// resolution of the recipients, the audience, the sent-message record,
/// the sender-key decision (never rotated for age), the encryption, the
/// audience entries and the Signal flush. The stanza carries no phash.
[[nodiscard]] Task<std::expected<StatusPrepared, ferrule::request::SendError>> prepare_status_send(
    StatusSendRequest request);

struct StatusSent {
  std::string message_id;
  Jid to;
};

/// prepare_status_send, the write, finish_group_send and the release of
/// the status chat lock.
[[nodiscard]] Task<std::expected<StatusSent, ferrule::request::SendError>> send_status_broadcast(
    StatusSendRequest request);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_GROUP_SEND_H
