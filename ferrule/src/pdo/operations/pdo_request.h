// pdo_request.h - the shared request side of the peer data operations: a
// request is an end-to-end message from the account to its own primary
// phone (device 0), a protocol message of type
// PEER_DATA_OPERATION_REQUEST_MESSAGE carrying one request record, sent
// through the send pipeline's peer route.
//
//   ORVO_CO_TRY(primary, primary_jid(*client));                 // NotLoggedIn without an own JID
//   auto message = wrap_request(std::move(record));
//   auto ensuring = ensure_primary_session(client, primary);    // before anything is sent
//   auto id = co_await send_request(client, primary, message);  // the request id
//
// The operations here log nothing and keep no state; each requester logs
// and undoes its own bookkeeping. Log target of the requesters: "ferrule::pdo".
#ifndef FERRULE_SRC_PDO_OPERATIONS_PDO_REQUEST_H
#define FERRULE_SRC_PDO_OPERATIONS_PDO_REQUEST_H

#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/pdo/pdo_services.h"

namespace ferrule::ferroschema {
class PeerDataOperationRequestMessage;
}  // namespace ferrule::ferroschema

namespace ferrule::pdo::operations {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using ferrule::pdo::ClientPtr;
using ferrule::pdo::InfoPtr;
using ferrule::pdo::SharedMessage;

inline constexpr std::string_view kPdoLogTarget = "ferrule::pdo";

/// The primary phone: the own LID user on the LID server when the device
/// record knows it, else the own phone-number user on the user server;
/// device and agent 0. A record with neither (or a client without a
/// device record): ClientError NotLoggedIn, "client is not logged in".
[[nodiscard]] std::expected<Jid, GeneralError> primary_jid(const ferrule::client::Client& client);

/// A new message id for the current wall-clock second (0 before the epoch).
[[nodiscard]] std::string request_id_now(const ferrule::client::Client& client);

/// The request message: only `protocol_message` set, of type
/// PEER_DATA_OPERATION_REQUEST_MESSAGE (16), carrying `record`.
[[nodiscard]] SharedMessage wrap_request(ferrule::ferroschema::PeerDataOperationRequestMessage record);

/// Makes sure a Signal session with the primary exists (after the end of
/// offline delivery), through the installed services. Not installed: fails.
[[nodiscard]] Task<std::expected<void, GeneralError>> ensure_primary_session(ClientPtr client, Jid primary);

/// Sends `message` under `id` to `to` as a peer message (no extra nodes,
/// no edit, no stanza type, never a retransmission) and drops the
/// delivery summary; the send's error unchanged.
[[nodiscard]] Task<std::expected<void, GeneralError>> send_to_primary(ClientPtr client, Jid to,
                                                                      SharedMessage message, std::string id);

/// request_id_now, then send_to_primary with it; the request id.
[[nodiscard]] Task<std::expected<std::string, GeneralError>> send_request(ClientPtr client, Jid primary,
                                                                          SharedMessage message);

}  // namespace ferrule::pdo::operations

#endif  // FERRULE_SRC_PDO_OPERATIONS_PDO_REQUEST_H
