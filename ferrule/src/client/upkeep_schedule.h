// upkeep_schedule.h - when the client's periodic store tasks last started.
//
// The keepalive of each connection asks on every tick which tasks are due;
// the times live here, in the client, so the cadence carries across
// connections: a link that drops every few minutes still gets its expiry
// passes and its maintenance.
//
//   if (client.upkeep_schedule().claim_if_due(UpkeepTask::Maintenance, now, std::chrono::hours(1))) ...
#ifndef FERRULE_SRC_CLIENT_UPKEEP_SCHEDULE_H
#define FERRULE_SRC_CLIENT_UPKEEP_SCHEDULE_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client {

class Client;

/// The periodic tasks whose last start the client remembers.
enum class UpkeepTask : std::uint8_t {
  ExpiryAndSweep = 0,  ///< store row expiry, then the cache sweep
  Maintenance = 1,     ///< the store's database upkeep
  Daily = 2,           ///< signed pre-key rotation check and token prune
};
inline constexpr std::size_t kUpkeepTaskCount = 3;

/// What the daily upkeep and the cache sweep call on other parts of the
/// client; each may be absent (its step is skipped).
struct UpkeepHooks {
  using Step = std::function<ferrule::ferrobase::support::Task<
      std::expected<void, ferrule::ferrobase::support::GeneralError>>(std::shared_ptr<Client>)>;
  /// Rotates the signed pre-key when it is due.
  Step rotate_signed_pre_key;
  /// Deletes the expired trusted-contact tokens.
  Step prune_tc_tokens;
  /// Sweeps of the client's time-to-live caches (each drops its expired entries).
  std::vector<std::function<void()>> cache_sweeps;
};

/// The last start of each periodic task, on the monotonic clock. Lock-free.
class UpkeepSchedule {
 public:
  using TimePoint = ferrule::ferrobase::support::Clock::TimePoint;
  using Duration = ferrule::ferrobase::support::Clock::Duration;

  /// Every task counts as started at `start` (the client's creation).
  explicit UpkeepSchedule(TimePoint start) noexcept {
    for (auto& slot : last_start_) slot.store(start.time_since_epoch().count());
  }

  /// True, and `now` recorded as the task's last start, when at least
  /// `interval` has passed since its last start; false otherwise. Of two
  /// callers racing for the same start, exactly one wins.
  bool claim_if_due(UpkeepTask task, TimePoint now, Duration interval) noexcept {
    auto& slot = last_start_[static_cast<std::size_t>(task)];
    auto last = slot.load();
    while (now.time_since_epoch().count() - last >= interval.count()) {
      if (slot.compare_exchange_weak(last, now.time_since_epoch().count())) return true;
    }
    return false;
  }

  /// The task's last start.
  [[nodiscard]] TimePoint last_start(UpkeepTask task) const noexcept {
    return TimePoint(Duration(last_start_[static_cast<std::size_t>(task)].load()));
  }

 private:
  std::array<std::atomic<Duration::rep>, kUpkeepTaskCount> last_start_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_UPKEEP_SCHEDULE_H
