// offline_sync.h - the count of the offline backlog the server announced
// for the current connection and of what has arrived of it. Stanza
// processing writes it, offline resume reads it, the teardown resets it.
//
//   client->offline_sync().processed.fetch_add(1);
#ifndef FERRULE_SRC_CLIENT_OFFLINE_SYNC_H
#define FERRULE_SRC_CLIENT_OFFLINE_SYNC_H

#include <atomic>
#include <cstdint>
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

  /// When the announcement arrived, read under the mutex.
  [[nodiscard]] std::optional<TimePoint> started() const {
    const std::lock_guard lock(mutex);
    return started_at;
  }
  /// The teardown's reset: inactive, both counts 0, no start time.
  void reset() {
    active.store(false);
    expected_total.store(0);
    processed.store(0);
    const std::lock_guard lock(mutex);
    started_at.reset();
  }
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_OFFLINE_SYNC_H
