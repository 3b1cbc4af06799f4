// played_receipt.h - played receipts: the user has listened to voice notes
// or watched view-once media of a chat, and the senders are told so, one
// <receipt> stanza per chunk of at most 256 message ids.
//
//   ORVO_TRY_VOID(co_await receipts::send_played_receipt(*client, chat, sender, ids));
//
// The type follows the read receipt's rule: "played-self" (only the
// account's own devices see it) for a channel, and for a one-to-one chat
// when read receipts are off; "played" otherwise.
#ifndef FERRULE_SRC_RECEIPTS_PLAYED_RECEIPT_H
#define FERRULE_SRC_RECEIPTS_PLAYED_RECEIPT_H

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::receipts {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;

/// "played" or "played-self" for a receipt to `chat` (the rule of
/// read_receipt_type, with `self` standing for read receipts being off).
[[nodiscard]] std::string_view played_receipt_type(const Jid& chat, bool self) noexcept;

/// One played-receipt stanza for `ids` (not empty): "to", "type", "id" (the
/// first id), "t", then "participant" only when given and the chat is a
/// group or a broadcast-server JID; further ids in a <list> of <item id>.
/// No "class" and no "peer_participant_pn".
[[nodiscard]] Node build_played_receipt(const Jid& chat, const std::optional<Jid>& participant,
                                        std::span<const std::string> ids, std::string_view time_text, bool self);

/// Tells the service that `ids` of `chat` (from `participant`, in groups
/// and broadcasts) were played: nothing for an empty list, otherwise one
/// stanza per chunk of 256 ids, in order, timed with the client's clock.
/// The first failing send ends the call with its error.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::ClientError>>
send_played_receipt(ferrule::client::Client& client, Jid chat, std::optional<Jid> participant,
                    std::vector<std::string> ids);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_PLAYED_RECEIPT_H
