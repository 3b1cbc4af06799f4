// unavailable_message.h - the answer to a message stanza that carries an
// <unavailable> placeholder instead of ciphertext: the server holds the
// message but nothing this device can decrypt. The task asks the primary
// phone to send the message again (a peer data operation) and then
// acknowledges the stanza; a message the phone cannot resend (view-once,
// hosted, bot) is acknowledged at once.
//
//   if (!spawn_unavailable_message_task(client, info, stanza, unrecoverable, status, services)) ... dropped ...
//
// The stanza stays unacknowledged, so that the server offers it again,
// exactly when the resend request failed or the chat is the status
// broadcast address. The task holds a share of the client's flush scope for
// its whole run, so a flush waits for it; while the scope is closed no task
// starts.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_TASKS_UNAVAILABLE_MESSAGE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_TASKS_UNAVAILABLE_MESSAGE_H

#include <chrono>
#include <functional>
#include <memory>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/flush_scope/flush_scope.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message

namespace ferrule::message::receive::tasks {

using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using InfoPtr = std::shared_ptr<const ferrule::message::MessageInfo>;
using StanzaPtr = std::shared_ptr<const ferrule::ferrobase::binary::Node>;

/// Messages older than this are not asked for again.
inline constexpr std::chrono::seconds kPlaceholderResendAgeLimit{1'209'600};

/// What the task calls on the rest of the client.
struct UnavailableServices {
  /// Asks the primary phone to resend the message: true when the request
  /// went out or was skipped as too old, false when sending it failed.
  /// Empty: the request the client's peer data operations installed
  /// (pdo/pdo_services.h), else placeholder_resend_unavailable.
  std::function<Task<bool>(ClientPtr, InfoPtr)> request_placeholder_resend;
  /// Acknowledges the stanza. Empty: Client::send_transport_ack.
  std::function<Task<void>(ClientPtr, StanzaPtr)> send_transport_ack;
};

/// The resend request where the client has no peer data operation sender:
/// a message past kPlaceholderResendAgeLimit is skipped ("PDO request
/// skipped for message {} (age {}s exceeds {}s limit)", debug) and counts
/// as handled; any other warns "Failed to send PDO request for message {}
/// from {}: {}" and counts as failed, so the stanza is not acknowledged.
[[nodiscard]] Task<bool> placeholder_resend_unavailable(ClientPtr client, InfoPtr info);

/// The task body: resend request (skipped when `unrecoverable`), then the
/// acknowledgement when the request was handled and the chat is not the
/// status broadcast address; finally the references and `guard` go.
[[nodiscard]] Task<void> run_unavailable_message_task(ClientPtr client, InfoPtr info, StanzaPtr stanza,
                                                      bool unrecoverable, bool status_broadcast,
                                                      ferrule::flush_scope::FlushShare guard,
                                                      UnavailableServices services);

/// Takes a share of the client's flush scope and starts the task on the
/// client's runtime; false (nothing started, the stanza left for the
/// server to offer again) when the scope is closed.
bool spawn_unavailable_message_task(const ClientPtr& client, InfoPtr info, StanzaPtr stanza, bool unrecoverable,
                                    bool status_broadcast, UnavailableServices services = {});

}  // namespace ferrule::message::receive::tasks

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_TASKS_UNAVAILABLE_MESSAGE_H
