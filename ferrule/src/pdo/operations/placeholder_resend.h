// placeholder_resend.h - asking the primary phone to send back a message
// that this device could not decrypt (a peer data operation of type
// PLACEHOLDER_MESSAGE_RESEND). The receive pipeline calls it for an
// undecryptable message and acknowledges the stanza only after a true
// result; the retry path calls it when a message's retries are exhausted.
//
//   const bool handled = co_await request_placeholder_resend(client, info);
//
// Two caches of the client keep it from asking twice: the sent cache
// (message id, chat, sender; a day) and the pending cache (message id,
// request JID; 30 s), whose entry the response handler takes to pair the
// phone's answer (pdo_response.h). Messages older than 14 days are not
// asked for. Log target "ferrule::pdo".
#ifndef FERRULE_SRC_PDO_OPERATIONS_PLACEHOLDER_RESEND_H
#define FERRULE_SRC_PDO_OPERATIONS_PLACEHOLDER_RESEND_H

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/cache/client_cache_types.h"
#include "ferrule/src/pdo/pdo_services.h"

namespace ferrule::ferroschema {
class PeerDataOperationRequestMessage;
}  // namespace ferrule::ferroschema

namespace ferrule::cache {

/// A pending placeholder resend request: the message that failed to
/// decrypt and when the request was registered (the client's steady clock).
struct PeerDataRequest {
  std::shared_ptr<const ferrule::message::MessageInfo> info;
  std::chrono::steady_clock::time_point registered;
};

}  // namespace ferrule::cache

namespace ferrule::pdo::operations {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// Messages older than this (in seconds) are not asked for again.
inline constexpr std::chrono::seconds kPlaceholderAgeLimit{1'209'600};

/// The chat part of the pending key: the chat, except for a message outside
/// a group in a LID chat that names an alternate sender, where it is that
/// alternate sender, bare.
[[nodiscard]] Jid request_jid(const ferrule::message::MessageInfo& info);
/// The key of the pending cache: the message id and the request JID.
[[nodiscard]] std::string pending_key(std::string_view message_id, const Jid& request);
/// Two senders are the same when user, server, device and integrator are
/// equal and so are the agents (ignored on the user, LID, hosted and
/// hosted-LID servers).
[[nodiscard]] bool same_sender(const Jid& a, const Jid& b) noexcept;

/// The request record: one placeholder_message_resend_request whose key
/// names `chat_lid` (the chat in its LID form), from_me, the id and, when
/// given, the participant; type PLACEHOLDER_MESSAGE_RESEND.
[[nodiscard]] ferrule::ferroschema::PeerDataOperationRequestMessage placeholder_request_record(
    const ferrule::message::MessageInfo& info, const Jid& chat_lid, const std::optional<Jid>& participant_lid);

/// The request without the age check: the primary JID (NotLoggedIn), the
/// sent and pending registrations (an already asked or pending message is
/// a success without a request), the session with the primary, then the
/// send. A failure after the registrations removes both.
[[nodiscard]] Task<std::expected<void, GeneralError>> send_placeholder_resend(ferrule::pdo::ClientPtr client,
                                                                              ferrule::pdo::InfoPtr info);

/// The age check (older than kPlaceholderAgeLimit: skipped, true), then
/// send_placeholder_resend: true on its success, false (warned) on failure.
[[nodiscard]] Task<bool> request_placeholder_resend(ferrule::pdo::ClientPtr client, ferrule::pdo::InfoPtr info);

}  // namespace ferrule::pdo::operations

#endif  // FERRULE_SRC_PDO_OPERATIONS_PLACEHOLDER_RESEND_H
