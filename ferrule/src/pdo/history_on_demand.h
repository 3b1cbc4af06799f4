// history_on_demand.h - asking the account's own phone for older history of
// one chat. A linked device holds only the history the phone chose to send
// it; for more it sends the phone a peer data operation (a protocol message
// end-to-end to the own primary device), which the phone answers later.
//
//   PdoSender sender{.ensure_sessions = ..., .send_message = ...};
//   auto id = co_await pdo::request_history_on_demand(*client, sender, {.chat = chat, ...});
//
// The send path of the client is handed in (PdoSender): the session set-up
// with the own devices and the send pipeline's message send, which takes its
// peer path for the own account. The answers are not awaited here.
#ifndef FERRULE_SRC_PDO_HISTORY_ON_DEMAND_H
#define FERRULE_SRC_PDO_HISTORY_ON_DEMAND_H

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
#include "ferrule/src/request/send_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::ferrobase::store::device {
struct Device;
}  // namespace ferrule::ferrobase::store::device

namespace ferrule::pdo {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// One message to send: to whom, under which id, what; no extra stanza
/// children.
struct PdoSendRequest {
  Jid to;
  std::string id;
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  std::vector<ferrule::ferrobase::binary::Node> extra_children;
};

/// What the peer data operations need of the client's send path.
struct PdoSender {
  /// Waits for the end of offline delivery and sets up Signal sessions
  /// with the own devices of `destination` that lack one.
  std::function<Task<std::expected<void, GeneralError>>(Jid destination)> ensure_sessions;
  /// The send pipeline's message send (its peer path for the own account).
  std::function<Task<std::expected<void, ferrule::request::SendError>>(PdoSendRequest request)> send_message;
};

/// What to ask the phone for: older messages of `chat` than the oldest one
/// this device holds.
struct HistoryOnDemand {
  Jid chat;
  std::string oldest_msg_id;
  bool oldest_msg_from_me = false;
  std::int64_t oldest_msg_timestamp_ms = 0;
  std::uint32_t count = 0;
};

/// The own primary device (device 0): the own LID when the device record
/// has one, else the own phone-number JID; none without either.
[[nodiscard]] std::optional<Jid> own_primary_destination(const ferrule::ferrobase::store::device::Device& device);

/// The protocol message that carries the request: a ProtocolMessage of
/// type PEER_DATA_OPERATION_REQUEST_MESSAGE with one HISTORY_SYNC_ON_DEMAND
/// operation; the counts and texts passed through unchanged.
[[nodiscard]] ferrule::ferroschema::Message build_history_request_message(const HistoryOnDemand& request);

/// Sends `message` to `destination` under `id` through the send path.
[[nodiscard]] Task<std::expected<void, ferrule::request::SendError>> send_pdo_message(
    const PdoSender& sender, Jid destination, std::string id,
    std::shared_ptr<const ferrule::ferroschema::Message> message);

/// The client's own send path to its devices: the session set-up and the
/// send pipeline's peer route of the installed peer data operation services
/// (pdo_services.h). A member whose service is not installed is left empty
/// (the request then sends nothing and fails with "no message send path").
[[nodiscard]] PdoSender client_pdo_sender(const std::shared_ptr<ferrule::client::Client>& client);

/// Asks the own phone for older history of one chat; the id of the request
/// message, or why nothing was sent (no own JID, the session set-up or the
/// send failed). The id is made from the current time, not from the oldest
/// message's.
[[nodiscard]] Task<std::expected<std::string, GeneralError>> request_history_on_demand(
    const ferrule::client::Client& client, const PdoSender& sender, HistoryOnDemand request);

}  // namespace ferrule::pdo

#endif  // FERRULE_SRC_PDO_HISTORY_ON_DEMAND_H
