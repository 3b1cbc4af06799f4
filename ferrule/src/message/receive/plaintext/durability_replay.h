// durability_replay.h - recovery of a message whose commit stopped after its
// Signal state was flushed but before it left the pending-inbound buffer.
//
// Such a message can no longer be decrypted when the server delivers it
// again (its session reports it as already processed). The buffered copy is
// submitted again through the commit batch; when the buffer holds nothing
// for it, only its delivery receipt is queued so the server stops
// delivering it.
//
//   if (every decryptable child was already processed)
//     const bool replayed = co_await replay_from_pending_inbound(client, info);
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_DURABILITY_REPLAY_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_DURABILITY_REPLAY_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::message::receive::plaintext {

using ferrule::ferrobase::support::Task;

/// Replays `info`'s message from the pending-inbound buffer (keyed by chat
/// text, sender text and message id). True when the buffered message was
/// submitted again and the commit batch made it durable or staged it; false
/// otherwise. Never fails:
///  - buffer not in use, or no entry: the delivery receipt is queued;
///  - buffer read fails: warn, no receipt (the server delivers again);
///  - entry does not decode: error, the entry is deleted and the receipt
///    queued so the chat's queue is not blocked by it.
[[nodiscard]] Task<bool> replay_from_pending_inbound(std::shared_ptr<ferrule::client::Client> client,
                                                     std::shared_ptr<const MessageInfo> info);

}  // namespace ferrule::message::receive::plaintext

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_DURABILITY_REPLAY_H
