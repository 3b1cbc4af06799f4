// route_adapters.h - the routes of the send (send/direct, send/group,
// send/peer) with the entry's request and PreparedSend: each adapter fills
// the acknowledgement waiter's data (send/group/phash_context.h) and the
// bookkeeping the entry runs after the write.
#ifndef FERRULE_SRC_CLIENT_SEND_WIRING_ROUTE_ADAPTERS_H
#define FERRULE_SRC_CLIENT_SEND_WIRING_ROUTE_ADAPTERS_H

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/send/entry/entry_services.h"

namespace ferrule::client::send_wiring {

using ferrule::send::PreparedSend;
using ferrule::send::SendResult;
using ferrule::ferrobase::support::Task;

[[nodiscard]] Task<SendResult<PreparedSend>> direct_route(ferrule::send::entry::DirectRouteRequest request);
[[nodiscard]] Task<SendResult<PreparedSend>> group_route(ferrule::send::entry::GroupRouteRequest request);
[[nodiscard]] Task<SendResult<PreparedSend>> peer_route(ferrule::send::entry::PeerRouteRequest request);

}  // namespace ferrule::client::send_wiring

#endif  // FERRULE_SRC_CLIENT_SEND_WIRING_ROUTE_ADAPTERS_H
