// connection_activity.h - when the current connection last heard from the
// server and when it first wrote after that, read by the keepalive to skip
// pings while data flows and to spot a link that stopped answering.
//
//   activity.note_inbound(clock.now());   // the reader got data
//   activity.note_send(clock.now());      // the writer sent a frame
//   if (const auto at = activity.last_inbound_at()) { ... }
//
// Both stamps are monotonic nanoseconds plus one, so 0 means "none".
#ifndef FERRULE_SRC_CLIENT_CONNECTION_ACTIVITY_H
#define FERRULE_SRC_CLIENT_CONNECTION_ACTIVITY_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::client {

/// The activity record of one connection. Lock-free; any thread.
struct ConnectionActivity {
  using TimePoint = ferrule::ferrobase::support::Clock::TimePoint;

  /// Monotonic nanoseconds plus one of the last inbound data; 0 = none.
  std::atomic<std::uint64_t> last_inbound{0};
  /// Monotonic nanoseconds plus one of the first send after the last
  /// inbound data; 0 = no send since.
  std::atomic<std::uint64_t> first_send{0};

  /// The stamp of `at`: its nanoseconds plus one (never 0).
  [[nodiscard]] static std::uint64_t stamp_of(TimePoint at) noexcept {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return static_cast<std::uint64_t>(ns < 0 ? 0 : ns) + 1;
  }
  /// The time a non-zero stamp stands for.
  [[nodiscard]] static TimePoint time_of(std::uint64_t stamp) noexcept {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(stamp - 1))));
  }

  /// Data arrived at `now` (also: a connection starts): the send mark clears.
  void note_inbound(TimePoint now) noexcept {
    last_inbound.store(stamp_of(now));
    first_send.store(0);
  }
  /// A frame was written at `now`; only the first since the last inbound
  /// data is kept.
  void note_send(TimePoint now) noexcept {
    std::uint64_t none = 0;
    first_send.compare_exchange_strong(none, stamp_of(now));
  }
  /// Both marks back to 0 (the connection is gone).
  void reset() noexcept {
    last_inbound.store(0);
    first_send.store(0);
  }

  /// The last inbound data's time, when there was any.
  [[nodiscard]] std::optional<TimePoint> last_inbound_at() const noexcept {
    const auto stamp = last_inbound.load();
    if (stamp == 0) return std::nullopt;
    return time_of(stamp);
  }
  /// The first send since the last inbound data, when there was one.
  [[nodiscard]] std::optional<TimePoint> first_send_at() const noexcept {
    const auto stamp = first_send.load();
    if (stamp == 0) return std::nullopt;
    return time_of(stamp);
  }
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CONNECTION_ACTIVITY_H
