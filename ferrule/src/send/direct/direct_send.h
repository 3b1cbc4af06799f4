// direct_send.h - the direct-message route of the send: one message to one
// person (a phone-number or LID chat, a bot, or a status update delivered
// pairwise to one recipient) turned into the encrypted <message> stanza.
//
//   direct::DirectSendRequest request{.to = chat, .message = message, .message_id = id, .timestamp = now_s};
//   ORVO_CO_TRY(prepared, co_await direct::prepare_direct(client, std::move(request)));
//   // the send entry flushes the Signal state, registers the ack waiter and
//   // writes prepared.stanza; when prepared.issue_tc_token, it starts
//   // tctoken::issue_after_send for the chat in the background.
//
// In order: the message is kept for retries (sent-message store), the
// recipient's LID learnt when it is unknown (one usync query, failures
// logged, the send goes on by phone number), the destination chosen (LID
// addressing when the account migrated or the server property says so),
// the devices resolved (the recipient's and the own other devices, never
// the sending device), their session addresses fixed once per resolved set,
// the sessions made sure of (after the offline delivery), the privacy token
// chosen, the Signal addresses of all devices locked in sorted order, the
// two plaintexts encrypted (recipient devices, then own devices wrapped in
// device_sent_message) and the stanza assembled. The locks are released
// before the stanza is handed back: writing it happens after. Nothing is
// written to the connection here. Log target "ferrule::send".
//
// A device that cannot be encrypted for never fails the send; it is listed
// in `devices_without_ciphertext`. Errors: "client is not logged in"
// (ClientError), the device resolution's or session set-up's error, and
// RecipientDeviceError (unresolved: no recipient device and not the own
// account; encryption_failed: none of the recipient's devices produced a
// ciphertext). The client's services come from its direct-send slot
// (direct_services.h); without them the send fails ("direct-message sending
// is not installed in this client").
#ifndef FERRULE_SRC_SEND_DIRECT_DIRECT_SEND_H
#define FERRULE_SRC_SEND_DIRECT_DIRECT_SEND_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/ferrobase/src/stanza/edit_vocabulary.h"
#include "ferrule/src/send/resolved_devices.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::direct {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

inline constexpr const char* kDirectSendLogTarget = "ferrule::send";

struct DirectSendServices;

/// One direct send, built by the send entry (which has checked the id and
/// refused reserved child tags).
struct DirectSendRequest {
  /// The chat as the caller gave it (for a status send: the one recipient).
  Jid to;
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// Never empty.
  std::string message_id;
  /// The send time, whole seconds of Unix time; the privacy-token windows
  /// are evaluated at it.
  std::int64_t timestamp = 0;
  /// Appended to the stanza in order; the privacy-token child (when any) is
  /// appended after them.
  std::vector<Node> extra_children;
  /// The stanza's edit kind; none: no "edit" attribute (the empty kind
  /// writes none either).
  std::optional<ferrule::ferrobase::stanza::EditKind> edit;
  /// A status update sent pairwise to `to`: the sent-message record is kept
  /// under the status broadcast chat, no privacy token, no device set back.
  bool status_send = false;
  /// Bypass the direct-device memo and fetch both device lists again.
  bool force_device_refresh = false;
  /// Keep no sent-message record.
  bool skip_sent_record = false;
};

/// Everything the route produced.
struct DirectPrepared {
  Node stanza;
  /// The stanza's "to" (the destination chosen).
  Jid destination;
  /// The participant hash of the device set, or none.
  std::optional<std::string> phash;
  std::size_t recipient_device_count = 0;
  /// Recipient devices that produced a ciphertext.
  std::size_t encrypted_count = 0;
  /// Recipient's devices first, then own devices; empty for a status send.
  std::vector<Jid> devices_without_ciphertext;
  bool primary_without_ciphertext = false;
  /// The pre-key fetch met a 406 answer.
  bool prekeys_refused = false;
  /// The 32-byte secret of the reporting token, when one was made.
  std::optional<std::array<std::uint8_t, 32>> message_secret;
  /// Null for a status send.
  std::shared_ptr<const ferrule::send::ResolvedDevices> devices;
  /// Issue the account's trusted-contact token to `to` after the send.
  bool issue_tc_token = false;
};

/// The route with the client's installed services (its direct-send slot);
/// fails when none are installed.
[[nodiscard]] Task<SendResult<DirectPrepared>> prepare_direct(std::shared_ptr<ferrule::client::Client> client,
                                                              DirectSendRequest request);
/// The route over explicit services (tests give their own).
[[nodiscard]] Task<SendResult<DirectPrepared>> prepare_direct_with(const DirectSendServices& services,
                                                                   std::shared_ptr<ferrule::client::Client> client,
                                                                   DirectSendRequest request);

/// DirectPrepared as the entry's PreparedSend (without the entry's
/// acknowledgement check, which the entry's adapter adds).
[[nodiscard]] PreparedSend to_prepared_send(DirectPrepared prepared, bool status_send);

}  // namespace ferrule::send::direct

namespace ferrule::send {

/// The direct route over the entry's request type.
[[nodiscard]] ferrule::ferrobase::support::Task<SendResult<PreparedSend>> prepare_direct_send(
    DirectSendRequest request);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_DIRECT_DIRECT_SEND_H
