// context_shutdown.h - letting go of an io_context's I/O objects when the
// io_context shuts down, for objects a user may hold longer than that.
//
// Asio's I/O objects (sockets, channels) must be destroyed before the
// execution context they belong to: their destructors call into its
// services. A connection's user holds its transport for as long as it
// likes, possibly past the io_context the connection runs on. What the
// transport holds of the io_context is therefore registered here and
// dropped when the context shuts down, while its services still exist.
//
// Heavy (Asio); include only from .cpp files.
#ifndef FERRULE_FERROBASE_SUPPORT_CONTEXT_SHUTDOWN_H
#define FERRULE_FERROBASE_SUPPORT_CONTEXT_SHUTDOWN_H

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::support {

/// Holds I/O objects of an execution context on behalf of a user.
class ContextShutdownListener {
 public:
  virtual ~ContextShutdownListener() = default;
  /// Drops every I/O object of the context that is shutting down. Called
  /// once, on the thread that destroys the context, while no handler runs.
  virtual void on_context_shutdown() noexcept = 0;
};

/// Calls `listener->on_context_shutdown()` when the execution context of
/// `executor` shuts down, if `listener` still lives then. Thread-safe.
void notify_on_context_shutdown(const asio::any_io_executor& executor,
                                std::weak_ptr<ContextShutdownListener> listener);

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_CONTEXT_SHUTDOWN_H
