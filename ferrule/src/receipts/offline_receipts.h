// offline_receipts.h - the delivery receipts of the server's offline
// backlog, sent as aggregate receipts once the drained messages are durable.
//
//   // the commit batch, after a durable drain commit, with the receipts it held back:
//   receipts::start_offline_receipt_flush(client, std::move(held_back));
//
// Receipts that would carry the same "to", "participant", "type" and
// "recipient" form one group; each group goes out as receipts of up to 256
// message ids each: the first id in "id", the others as <item id> children
// of one <list>, and the flush's time in "t". So a large offline drain is
// acknowledged with few stanzas. The flush runs as one task holding a share
// of the client's flush scope; failed stanzas are not retried (the server
// delivers their messages again). Log target "Client/Receipt".
#ifndef FERRULE_SRC_RECEIPTS_OFFLINE_RECEIPTS_H
#define FERRULE_SRC_RECEIPTS_OFFLINE_RECEIPTS_H

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::flush_scope {
class FlushShare;
}  // namespace ferrule::flush_scope

namespace ferrule::receipts {

using ferrule::ferrobase::binary::Node;
using ferrule::message::MessageInfo;
using SharedInfo = std::shared_ptr<const MessageInfo>;

/// Message ids per aggregate receipt at most.
inline constexpr std::size_t kAggregateReceiptChunk = 256;

/// Receipts that share their addressing: the first member's info and the
/// ids of all members in list order.
struct ReceiptGroup {
  SharedInfo first;
  std::vector<std::string> ids;
};

/// The groups of `receipts` in order of first appearance. Receipts that get
/// no delivery receipt at all (see wants_delivery_receipt) are left out.
[[nodiscard]] std::vector<ReceiptGroup> group_offline_receipts(std::span<const SharedInfo> receipts,
                                                               bool presence_available);

/// The stanzas of one group: ceil(n / 256) receipts in id order, each the
/// single receipt's attributes, then "id" (the chunk's first id) and "t".
[[nodiscard]] std::vector<Node> aggregate_receipt_stanzas(const ReceiptGroup& group, bool presence_available,
                                                          std::string_view time_text);

/// The flush task: groups, logs "Flushing {} offline delivery receipts as {}
/// aggregate stanza group(s)" at debug and sends every stanza in order, one
/// at a time. NotConnected is dropped silently; another failure warns
/// "Failed to send aggregate delivery receipt for chat {}: {}" and the next
/// stanza is still sent. `share` is released when the task ends.
[[nodiscard]] ferrule::ferrobase::support::Task<void> flush_offline_receipts(
    std::shared_ptr<ferrule::client::Client> client, ferrule::flush_scope::FlushShare share,
    std::vector<SharedInfo> receipts);

/// Starts flush_offline_receipts for `receipts` on the client's runtime
/// with a share of its flush scope. Nothing for an empty list. The receipts
/// are dropped unsent (the server delivers those messages again; logged at
/// debug) when the client is not running or its flush scope is closed.
/// True when the task was started.
bool start_offline_receipt_flush(const std::shared_ptr<ferrule::client::Client>& client,
                                 std::vector<SharedInfo> receipts);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_OFFLINE_RECEIPTS_H
