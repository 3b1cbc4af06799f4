// read_receipt.h - read receipts: the user has seen messages of a chat (or
// a status update), and the service is told so, one <receipt> stanza per
// chunk of at most 256 message ids.
//
//   ORVO_TRY_VOID(co_await receipts::send_read_receipt(*client, chat, sender, ids));
//
// The receipt is one the senders see ("read"), or one only the account's
// own devices see ("read-self") when read receipts are off for a one-to-one
// chat, and always for a channel.
#ifndef FERRULE_SRC_RECEIPTS_READ_RECEIPT_H
#define FERRULE_SRC_RECEIPTS_READ_RECEIPT_H

#include <cstddef>
#include <cstdint>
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

/// Message ids per receipt stanza.
inline constexpr std::size_t kReadReceiptChunk = 256;

/// Whether `jid` is the status broadcast (user "status" on the broadcast server).
[[nodiscard]] bool is_status_broadcast(const Jid& jid) noexcept;

/// "read" or "read-self" for a receipt to `chat`: groups, the status
/// broadcast and other broadcast lists always get "read", a channel always
/// "read-self", any other chat "read-self" exactly when read receipts are off.
[[nodiscard]] std::string_view read_receipt_type(const Jid& chat, bool read_receipts_disabled) noexcept;

/// The receipt time: Unix milliseconds / 1000 as decimal text; "0" for a
/// time before the epoch.
[[nodiscard]] std::string receipt_time_text(std::int64_t unix_millis);

/// One read-receipt stanza for `ids` (not empty): "to", "type", "id" (the
/// first id), "t", then "participant" when a sender is given, "class"
/// "status" for the status broadcast and "peer_participant_pn" when given;
/// further ids in a <list> of <item id>.
[[nodiscard]] Node build_read_receipt(const Jid& chat, const std::optional<Jid>& sender,
                                      std::span<const std::string> ids, std::string_view type,
                                      std::string_view time_text, const std::optional<Jid>& peer_participant_pn);

/// Tells the service that `ids` of `chat` (from `sender`, for group
/// messages and status updates) were read: nothing for an empty list,
/// otherwise one stanza per chunk of 256 ids, in order. The first failing
/// send ends the call with its error; earlier chunks stay sent. For a
/// status from a LID-addressed author whose phone number the client knows,
/// the receipt names that phone number too.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::ClientError>>
send_read_receipt(ferrule::client::Client& client, Jid chat, std::optional<Jid> sender,
                  std::vector<std::string> ids);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_READ_RECEIPT_H
