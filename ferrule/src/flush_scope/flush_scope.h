// flush_scope.h - the client's scope of short background sends.
//
// Delivery receipts, retry receipts and transport acknowledgements are sent
// by tasks nobody awaits. Each such task holds a share of the scope while it
// runs; before the client disconnects or pauses, it closes the scope and
// waits, for a bounded time, until the shares still held are released:
//
//   auto share = scope->track();                 // none once the scope is closed
//   if (share) runtime->spawn(send_receipt(client, std::move(*share)), "receipt");
//   ...
//   scope->close();
//   co_await flush(scope, runtime, clock, std::chrono::seconds(5));
//
// The scope is one atomic word (bit 0: closed; every held share adds 2) and
// a wake-up that is rung when the last share is released while somebody
// listens. Thread-safe; shares may be released on any thread.
#ifndef FERRULE_SRC_FLUSH_SCOPE_FLUSH_SCOPE_H
#define FERRULE_SRC_FLUSH_SCOPE_FLUSH_SCOPE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::flush_scope {

using ferrule::ferrobase::runtime::AsyncRuntime;
using ferrule::ferrobase::runtime::Duration;

class FlushScope;

/// One task's share of a scope. Releasing it (destruction or release())
/// wakes the flushers when it was the last share. Move-only.
class FlushShare {
 public:
  FlushShare() = default;
  FlushShare(FlushShare&& other) noexcept;
  FlushShare& operator=(FlushShare&& other) noexcept;
  FlushShare(const FlushShare&) = delete;
  FlushShare& operator=(const FlushShare&) = delete;
  ~FlushShare();

  /// Gives the share back now; later calls do nothing.
  void release() noexcept;
  /// Whether the share is still held.
  [[nodiscard]] bool held() const noexcept { return scope_ != nullptr; }

 private:
  friend class FlushScope;
  explicit FlushShare(std::shared_ptr<FlushScope> scope) : scope_(std::move(scope)) {}
  std::shared_ptr<FlushScope> scope_;
};

/// A listener of the scope: fires when the share count reaches zero after
/// it was taken (or already has, when the count was zero meanwhile).
using ScopeListener = std::shared_ptr<ferrule::ferrobase::runtime::Event>;

class FlushScope : public std::enable_shared_from_this<FlushScope> {
 public:
  /// An open scope without shares; `executor` runs the wake-up's bookkeeping.
  [[nodiscard]] static std::shared_ptr<FlushScope> create(asio::any_io_executor executor);
  FlushScope(const FlushScope&) = delete;
  FlushScope& operator=(const FlushScope&) = delete;

  /// A share for a task that starts now; none when the scope is closed.
  [[nodiscard]] std::optional<FlushShare> track();
  /// Closes the scope: track() answers none until reopen().
  void close() noexcept;
  /// Opens the scope again (a new connection starts).
  void reopen() noexcept;
  [[nodiscard]] bool is_closed() const noexcept;
  /// The number of shares held now.
  [[nodiscard]] std::uint64_t pending() const noexcept;

  /// A listener taken before reading pending(): if the count is not zero
  /// then, the listener fires once it has been zero since.
  [[nodiscard]] ScopeListener listen();

 private:
  friend class FlushShare;
  explicit FlushScope(asio::any_io_executor executor);
  void release_share() noexcept;

  static constexpr std::uint64_t kClosedBit = 1;
  static constexpr std::uint64_t kShare = 2;

  std::atomic<std::uint64_t> word_{0};
  asio::any_io_executor executor_;
  std::mutex listeners_mutex_;
  ScopeListener listener_;  // the current wake-up; replaced each time it rings
  bool listened_ = false;   // whether listener_ was handed out
};

/// How a flush ended.
struct FlushOutcome {
  /// Shares still held when it ended: 0 when every tracked task finished,
  /// else the count at the deadline (logged as a warning).
  std::uint64_t pending = 0;
  friend bool operator==(const FlushOutcome&, const FlushOutcome&) = default;
};

/// Waits until no share of `scope` is held, at most `timeout` measured on
/// `clock` (the waits use `runtime`'s sleep; the deadline saturates). The
/// caller closes the scope first. Running out of time only logs "FlushScope
/// timed out with {} pending task(s)" at warn level under
/// "ferrule::flush_scope". `clock` must outlive the wait.
[[nodiscard]] ferrule::ferrobase::support::Task<FlushOutcome> flush(
    std::shared_ptr<FlushScope> scope, std::shared_ptr<AsyncRuntime> runtime,
    const ferrule::ferrobase::support::Clock& clock, Duration timeout);

}  // namespace ferrule::flush_scope

#endif  // FERRULE_SRC_FLUSH_SCOPE_FLUSH_SCOPE_H
