// protocol_receipt.h - a receipt to the account's own phone-number JID,
// such as the "hist_sync" receipt that confirms a history-sync chunk.
//
//   co_await send_protocol_receipt(client, message_id, "hist_sync");
#ifndef FERRULE_SRC_HISTORY_SYNC_PROTOCOL_RECEIPT_H
#define FERRULE_SRC_HISTORY_SYNC_PROTOCOL_RECEIPT_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::history_sync {

/// <receipt id="{id}" type="{type}" to="{own user}@{server}"/>; none when
/// the id is empty.
[[nodiscard]] std::optional<ferrule::ferrobase::binary::Node> build_protocol_receipt(
    std::string_view message_id, std::string_view type, const ferrule::ferrobase::binary::Jid& own_pn);

/// Sends the receipt when the id is non-empty and the device record knows
/// the own phone-number JID; nothing otherwise. A failed send is logged at
/// warn ("Failed to send protocol receipt of type {} for message ID {}: {}")
/// except when there is no connection. True when it was sent.
[[nodiscard]] ferrule::ferrobase::support::Task<bool> send_protocol_receipt(
    std::shared_ptr<ferrule::client::Client> client, std::string message_id, std::string type);

}  // namespace ferrule::history_sync

#endif  // FERRULE_SRC_HISTORY_SYNC_PROTOCOL_RECEIPT_H
