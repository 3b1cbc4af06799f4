// cancel_token.h - a cancelled flag with a wake-up: the client holds one for
// each connection, and every task that belongs to the connection waits on it
// beside its own work.
//
//   auto token = std::make_shared<CancelToken>(executor);
//   ... token->cancel();                            // the connection ended
//   co_await token->cancelled();                    // returns once cancelled
//
// A wait started before or after the cancellation completes; none can miss it.
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_CANCEL_TOKEN_H
#define FERRULE_FERROBASE_SRC_RUNTIME_CANCEL_TOKEN_H

#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::ferrobase::runtime {

/// Cancelled once, for good. Thread-safe; shared by the tasks it governs.
class CancelToken {
 public:
  explicit CancelToken(const asio::any_io_executor& executor) : event_(executor) {}

  /// Sets the flag and wakes every waiter; later calls do nothing.
  void cancel() noexcept { event_.fire(); }
  [[nodiscard]] bool is_cancelled() const noexcept { return event_.is_fired(); }
  /// Reached once cancelled (at once when it already is); Cancelled when
  /// the waiting task itself is cancelled first.
  [[nodiscard]] support::Task<WaitOutcome> cancelled() { return event_.wait(); }

 private:
  Event event_;
};

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_CANCEL_TOKEN_H
