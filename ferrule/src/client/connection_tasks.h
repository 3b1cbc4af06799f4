// connection_tasks.h - the small tasks the connection lifecycle starts and
// does not wait for.
//
//   runtime->spawn(transport_disconnect_task(transport), "transport disconnect");   // stream error
//   TransportCloser closer = transport_closer(transport);                            // attach_connection
#ifndef FERRULE_SRC_CLIENT_CONNECTION_TASKS_H
#define FERRULE_SRC_CLIENT_CONNECTION_TASKS_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/client.h"

namespace ferrule::ferrobase::transport {
class Transport;
}  // namespace ferrule::ferrobase::transport

namespace ferrule::client {

/// Disconnects `transport`, waits for it, then releases it.
[[nodiscard]] ferrule::ferrobase::support::Task<void> transport_disconnect_task(
    std::shared_ptr<ferrule::ferrobase::transport::Transport> transport);

/// The closer a connection hands to Client::attach_connection: disconnects
/// `transport` (the client bounds the wait).
[[nodiscard]] TransportCloser transport_closer(
    std::shared_ptr<ferrule::ferrobase::transport::Transport> transport);

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CONNECTION_TASKS_H
