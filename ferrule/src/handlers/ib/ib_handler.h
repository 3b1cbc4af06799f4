// ib_handler.h - the least of the <ib> stanza handler that the message loop
// will call: reads each <dirty> child and starts its dirty-bit task.
//
//   if (node->tag == "ib") handle_ib(client, services, *node);
#ifndef FERRULE_SRC_HANDLERS_IB_IB_HANDLER_H
#define FERRULE_SRC_HANDLERS_IB_IB_HANDLER_H

#include <cstddef>
#include <memory>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lifecycle {
class LifecycleServices;
}  // namespace ferrule::client::lifecycle

namespace ferrule::handlers::ib {

/// Most dirty notifications taken from one <ib> stanza; the rest are
/// logged and left out (each one starts a task).
inline constexpr std::size_t kMaxDirtyPerStanza = 16;

/// Starts a dirty-bit task (no deadline, the current generation) for each
/// <dirty type [timestamp]> child of `ib`, publishing a DirtyNotification
/// event for it; a child without "type" is warned about and skipped.
/// Returns the number of tasks started.
std::size_t handle_ib(const std::shared_ptr<ferrule::client::Client>& client,
                      const std::shared_ptr<ferrule::client::lifecycle::LifecycleServices>& services,
                      const ferrule::ferrobase::binary::Node& ib);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_IB_HANDLER_H
