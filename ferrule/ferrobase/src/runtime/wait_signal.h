// wait_signal.h - a wait on an optional one-shot signal, for one side of a
// race (a 60-second sleep, a time limit, another wait).
//
//   auto stop = wait_signal(connection_stop);           // null: never ends
//   const bool stopped = co_await with_timeout(runtime, 60s, std::move(stop));
//
// A signal that has already fired when the wait is made ends the wait on
// its first resumption, without waiting; a signal that fires later ends it
// then. Without a signal the wait never ends on its own: its owner must race
// it against something that does (a cancelled wait ends at once).
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_WAIT_SIGNAL_H
#define FERRULE_FERROBASE_SRC_RUNTIME_WAIT_SIGNAL_H

#include <memory>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::ferrobase::runtime {

/// Ends once `signal` has fired; never when `signal` is null. The fired
/// flag is read when the wait is made, so a signal fired before the first
/// resumption ends the wait at once.
[[nodiscard]] support::Task<void> wait_signal(std::shared_ptr<Event> signal);
/// wait_signal for a cancel token: ends once it is cancelled.
[[nodiscard]] support::Task<void> wait_signal(std::shared_ptr<CancelToken> token);

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_WAIT_SIGNAL_H
