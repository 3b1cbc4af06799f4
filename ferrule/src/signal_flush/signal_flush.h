// signal_flush.h - the coalesced background flush of the Signal cache.
//
// Paths that advance Signal state without waiting for the write ask for a
// flush instead:
//
//   signal_flush::schedule(client, client.connection_generation());
//
// One task per connection generation waits 25 ms, runs one flush pass, and
// runs another only when more requests arrived meanwhile; a failed pass is
// retried after a delay that doubles from 25 ms up to 5 s, for as long as
// the client lives and its connection generation is the task's. Requests
// never wait and cannot fail; a request for a generation that is not the
// current one does nothing. The unflushed state of an ended generation is
// settled by the connection teardown, which takes the same flush mutex.
#ifndef FERRULE_SRC_SIGNAL_FLUSH_SIGNAL_FLUSH_H
#define FERRULE_SRC_SIGNAL_FLUSH_SIGNAL_FLUSH_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/message/inbound_commit_error.h"

namespace ferrule::signal_flush {

using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::message::InboundCommitError;

/// The delay before the first pass and after every successful one.
inline constexpr std::chrono::milliseconds kPassDelay{25};
/// The longest delay between retries of a failing pass.
inline constexpr std::chrono::seconds kMaxRetryDelay{5};

/// The state the client keeps for the coalesced flush.
struct FlushSlot {
  /// The flush word (flush_state.h); 0 at start.
  std::atomic<std::uint64_t> state{0};
  /// Held around every pass, and by the connection teardown's own flush, so
  /// the passes of an ended generation's task and of the next one's never
  /// overlap.
  ferrule::ferrobase::support::AsyncMutex lock;
};

/// What the coalesced flush needs of the client (the client implements it).
class FlushHost {
 public:
  virtual ~FlushHost() = default;
  /// The current connection generation (the teardown adds 1).
  [[nodiscard]] virtual std::uint64_t connection_generation() const noexcept = 0;
  [[nodiscard]] virtual FlushSlot& flush_slot() noexcept = 0;
  /// A weak reference to the host itself; empty until the host's
  /// construction has finished.
  [[nodiscard]] virtual std::weak_ptr<FlushHost> flush_self() const noexcept = 0;
  /// The runtime the task runs and sleeps on.
  [[nodiscard]] virtual std::shared_ptr<AsyncRuntime> flush_runtime() const = 0;
  /// One flush pass: commits the drain batch while a drain is active,
  /// else writes the Signal cache to the store.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<void, InboundCommitError>>
  flush_pass() = 0;
};

/// Asks for a coalesced flush for `generation` (the current generation, or
/// one captured when the caller's work began). Starts the task unless one
/// of that generation runs (then only marks it to run again); does nothing
/// for a stale generation. Before the host's self-reference exists, starts
/// nothing and leaves the word free for the next request. Lock-free, never
/// waits, callable from any thread.
void schedule(FlushHost& host, std::uint64_t generation);

/// The task body that schedule() starts; exposed for tests.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run(std::shared_ptr<AsyncRuntime> runtime,
                                                          std::weak_ptr<FlushHost> host,
                                                          std::uint64_t generation);

}  // namespace ferrule::signal_flush

#endif  // FERRULE_SRC_SIGNAL_FLUSH_SIGNAL_FLUSH_H
