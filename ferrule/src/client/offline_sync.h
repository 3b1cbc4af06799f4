// offline_sync.h - the count of the offline backlog the server announced
// for the current connection and of what has arrived of it, and the two
// markers that tie the end of an offline sync to its connection. Stanza
// processing writes the counts, offline resume reads them, the teardown
// resets them; the markers are only ever raised.
//
//   client->offline_sync().processed.fetch_add(1);
//   if (!OfflineSync::raise(sync.completion_marker, marker_for(generation))) return;  // begun already
#ifndef FERRULE_SRC_CLIENT_OFFLINE_SYNC_H
#define FERRULE_SRC_CLIENT_OFFLINE_SYNC_H

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::client {

/// The counters are atomic; `started_at` is read and written only under
/// `mutex` (held for the copy or the store, never across a wait).
struct OfflineSync {
  using TimePoint = ferrule::ferrobase::support::Clock::TimePoint;

  /// The count announced by the last <offline_preview>.
  std::atomic<std::uint64_t> expected_total{0};
  /// Offline stanzas processed since that announcement.
  std::atomic<std::uint64_t> processed{0};
  /// A counting period is running.
  std::atomic<bool> active{false};

  mutable std::mutex mutex;
  /// When the announcement arrived (guarded by `mutex`).
  std::optional<TimePoint> started_at;

  /// marker_for(generation) of the latest connection whose completion has
  /// begun: a second completion of the same connection stops at it.
  std::atomic<std::uint64_t> completion_marker{0};
  /// marker_for(generation) of the latest connection whose end was
  /// published (or whose drain its teardown ended): a late drain tail
  /// stops at it.
  std::atomic<std::uint64_t> publication_marker{0};

  /// The marker value of `generation`: generation + 1, saturating.
  [[nodiscard]] static constexpr std::uint64_t marker_for(std::uint64_t generation) noexcept {
    return generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
  }
  /// Raises `marker` to `value` by compare-and-swap; false (nothing
  /// changed) when it already was `value` or more. Never lowers it.
  static bool raise(std::atomic<std::uint64_t>& marker, std::uint64_t value) noexcept {
    auto seen = marker.load();
    while (seen < value) {
      if (marker.compare_exchange_weak(seen, value)) return true;
    }
    return false;
  }

  /// When the announcement arrived, read under the mutex.
  [[nodiscard]] std::optional<TimePoint> started() const {
    const std::lock_guard lock(mutex);
    return started_at;
  }
  /// The teardown's reset: inactive, both counts 0, no start time (the
  /// markers stay).
  void reset() {
    active.store(false);
    expected_total.store(0);
    processed.store(0);
    const std::lock_guard lock(mutex);
    started_at.reset();
  }
};

/// How the drain tail of an offline sync ended, as its publication is told.
enum class OfflineTail : std::uint8_t {
  /// The rest of the drain batch is durably committed with its Signal state.
  Durable,
  /// It is not: the receipts held back are dropped so the server redelivers.
  NotDurable,
  /// No tail ran (the completion could not spawn one).
  NoTail,
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_OFFLINE_SYNC_H
