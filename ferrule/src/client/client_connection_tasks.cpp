// client_connection_tasks.cpp - the transport's disconnect as a task of its own.
#include <utility>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/src/client/connection_tasks.h"

namespace ferrule::client {

ferrule::ferrobase::support::Task<void> transport_disconnect_task(
    std::shared_ptr<ferrule::ferrobase::transport::Transport> transport) {
  co_await transport->disconnect();
  transport.reset();
}

TransportCloser transport_closer(std::shared_ptr<ferrule::ferrobase::transport::Transport> transport) {
  return [transport = std::move(transport)]() mutable {
    return transport_disconnect_task(std::move(transport));
  };
}

}  // namespace ferrule::client
