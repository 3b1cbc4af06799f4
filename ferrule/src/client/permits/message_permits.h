// message_permits.h - the client's message-processing permits: the current
// pool of 64, its generation, and the two ways to wait for permits.
//
//   auto permit = co_await permits.acquire();             // one, never fails
//   auto all = co_await permits.acquire_all(limit);       // every permit, bounded
//   if (!all) log->warn("{}", all.error().message());     // still held after `limit`
//
// A drain or a teardown may put a fresh pool in place (replace()); a permit
// of a replaced pool is worthless to acquire(), which gives it back and
// waits on the current pool instead. Thread-safe; the pool handle is read
// under a mutex that is never held across a wait.
#ifndef FERRULE_SRC_CLIENT_PERMITS_MESSAGE_PERMITS_H
#define FERRULE_SRC_CLIENT_PERMITS_MESSAGE_PERMITS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/src/client/permits/permit_pool.h"

namespace ferrule::client::permits {

using ferrule::ferrobase::runtime::Duration;

/// Not every permit came back within the time limit of acquire_all.
struct PermitsStillHeld {
  /// Permits still out when the limit passed.
  std::size_t held = 0;
  /// The size of the pool.
  std::size_t size = 0;
  /// The limit that passed.
  Duration waited{};

  /// "{held} of {size} message-processing permits still held after {waited}".
  [[nodiscard]] std::string message() const;
};

class MessagePermits {
 public:
  /// How long acquire() waits before it warns that processing may be stalled.
  static constexpr Duration kSlowAcquireWarning = std::chrono::seconds(10);

  /// A first pool of `size` permits (generation 0) whose waits run on
  /// `runtime`.
  explicit MessagePermits(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                          std::size_t size = PermitPool::kMessagePermits);

  /// The current generation and pool, read together.
  struct Snapshot {
    std::uint64_t generation = 0;
    std::shared_ptr<PermitPool> pool;
  };
  [[nodiscard]] Snapshot snapshot() const;
  /// Puts a fresh pool of the same size in place and raises the
  /// generation; returns the new generation. Permits of the old pool still
  /// go back to it.
  std::uint64_t replace();
  [[nodiscard]] std::uint64_t generation() const;

  /// Whether an inbound drain is active (set by the receive pipeline; only
  /// printed by the slow-acquire warning).
  void set_drain_active(bool active) noexcept { drain_active_.store(active); }
  [[nodiscard]] bool drain_active() const noexcept { return drain_active_.load(); }

  /// One permit of the current pool. Never fails: after 10 s without one it
  /// logs "Message-processing permit not acquired after 10s
  /// (drain_active=..); a stanza worker or drain flush may be stalled" once
  /// (warn, ferrule::client::node_io) and goes on waiting. A permit that
  /// arrives from a pool replaced meanwhile is given back and the wait
  /// starts again on the current pool. The permit is empty only when the
  /// waiting task is cancelled.
  [[nodiscard]] ferrule::ferrobase::support::Task<Permit> acquire();

  /// Every permit of the current pool, i.e. waits until no message is being
  /// processed; newcomers queue behind this request. At most `limit`: then
  /// whatever was collected goes back and the error tells how many were
  /// still held.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<Permit, PermitsStillHeld>> acquire_all(
      Duration limit);

 private:
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime_;
  std::size_t size_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<PermitPool> pool_;
  std::atomic<bool> drain_active_{false};
};

}  // namespace ferrule::client::permits

#endif  // FERRULE_SRC_CLIENT_PERMITS_MESSAGE_PERMITS_H
