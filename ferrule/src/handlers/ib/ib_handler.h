// ib_handler.h - the handler of the server's <ib> stanzas: notices about
// state outside the message stream. Each child is handled in document
// order by its tag:
//
//   dirty                      publish DirtyNotification, start the dirty-bit task
//   edge_routing               store the first <routing_info>'s bytes for the next connect
//   offline                    complete the offline sync (awaited), start the pending device sync
//   offline_preview            publish OfflineSyncPreview; a positive count arms the offline resume
//   thread_metadata            debug line only
//   client_expiration          set, keep or withdraw the deadline of this build (awaited)
//   priority_offline_complete  nothing
//   anything else              "Unhandled ib child: <{}>"
//
//   co_await handle_ib(client, stanza);   // always true
#ifndef FERRULE_SRC_HANDLERS_IB_IB_HANDLER_H
#define FERRULE_SRC_HANDLERS_IB_IB_HANDLER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::ib {

/// Most dirty notifications taken from one <ib> stanza; the rest are
/// logged and left out (each one starts a task).
inline constexpr std::size_t kMaxDirtyPerStanza = 16;
/// The least time ahead a new client-expiration deadline is set.
inline constexpr std::chrono::seconds kMinExpirationLead{259'200};

/// Handles every child of `stanza` (see the file comment) with the
/// client's lifecycle services (the defaults when none are installed).
/// Malformed children are logged or defaulted and never fail the stanza.
/// Always true (handled).
[[nodiscard]] ferrule::ferrobase::support::Task<bool> handle_ib(std::shared_ptr<ferrule::client::Client> client,
                                                                ferrule::client::NodePtr stanza);

/// The client-expiration update of one <client_expiration [t]/> child:
/// "t" is the deadline in Unix seconds (a negative or unreadable one is
/// warned and ignored); a later or equal deadline than the one held for the
/// current build is ignored; a new one is set no sooner than
/// kMinExpirationLead from now; no "t" withdraws the held deadline (a
/// deadline held for another build is cleared silently). Stores through
/// the persistence manager and publishes ClientExpiration when the current
/// build's deadline changes.
[[nodiscard]] ferrule::ferrobase::support::Task<void> update_client_expiration(
    std::shared_ptr<ferrule::client::Client> client, ferrule::ferrobase::binary::Node child);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_IB_HANDLER_H
