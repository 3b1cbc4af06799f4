// own_account_messages.h - the protocol messages inside an end-to-end
// message that only the account's own devices may send: app-state sync key
// shares, app-state key requests, LID migration mappings, answers to peer
// data operations and history-sync announcements.
//
//   auto pending = co_await apply_own_account_messages(client, message, info, std::move(lifted));
//   ... dispatch the message as usual; answer *pending after the dispatch decision ...
//
// Each is applied only when the message comes from an own device by full
// address: the message record says so and its sender is the own phone-number
// or LID user on that address's own server family (the same digits on
// another server are someone else). Anything else is dropped with a warn
// line (an answer to a peer data operation without one). Sizes and counts
// are bounded before use. Nothing here fails the message: problems are
// logged and the message is dispatched afterwards as usual.
#ifndef FERRULE_SRC_MESSAGE_SPECIAL_OWN_ACCOUNT_MESSAGES_H
#define FERRULE_SRC_MESSAGE_SPECIAL_OWN_ACCOUNT_MESSAGES_H

#include <optional>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/src/message/special/own_account_state.h"

namespace ferrule::ferroschema {
class HistorySyncNotification;
}  // namespace ferrule::ferroschema

namespace ferrule::message::special {

/// A history-sync notification the plaintext decode lifted out of the
/// message, with its inline payload (a view of the plaintext) when it had one.
struct LiftedNotification {
  std::shared_ptr<const ferrule::ferroschema::HistorySyncNotification> notification;
  std::optional<ferrule::ferrobase::binary::SharedBytes> inline_payload;
};

/// Whether `info`'s message comes from one of the account's own devices:
/// the record's own-account flag and the sender on the own phone-number or
/// LID address family with the own user (device not compared).
[[nodiscard]] bool from_own_device(const ferrule::client::Client& client, const MessageInfo& info);

/// Applies, in this order and each only when present: the app-state sync
/// key share, the app-state key request (noted, returned), the LID
/// migration mapping sync, the peer-data-operation response and the lifted
/// history-sync notification. `message` is the unwrapped message; it must
/// outlive the call.
[[nodiscard]] Task<std::optional<PendingKeyRequest>> apply_own_account_messages(
    ClientPtr client, const ferrule::ferroschema::Message& message, InfoPtr info,
    std::optional<LiftedNotification> lifted);

}  // namespace ferrule::message::special

#endif  // FERRULE_SRC_MESSAGE_SPECIAL_OWN_ACCOUNT_MESSAGES_H
