// connection_activity.h - what a connection has sent, when it last heard from
// the server and when it first wrote after that.
//
// The frame sender counts and marks every write; the reader marks inbound
// data; the keepalive reads both marks to skip pings while data flows and to
// spot a link that stopped answering:
//
//   activity.note_inbound(clock.now());   // the reader got data
//   activity.note_send(clock.now());      // a frame was written
//   if (const auto at = activity.first_send_at()) { ... }
//
// A mark is a monotonic reading in nanoseconds plus one (saturating), so 0
// means "none". Lock-free; any thread.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_CONNECTION_ACTIVITY_H
#define FERRULE_FERROBASE_SRC_SOCKET_CONNECTION_ACTIVITY_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::socket {

/// The activity record of one connection.
struct ConnectionActivity {
  using TimePoint = ferrule::ferrobase::support::Clock::TimePoint;

  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint64_t> frames_sent{0};
  /// The mark of the last inbound data; 0 = none.
  std::atomic<std::uint64_t> last_inbound{0};
  /// The mark of the first send after the last inbound data; 0, or a mark
  /// not after last_inbound, means no send since.
  std::atomic<std::uint64_t> first_send{0};

  /// The mark of a monotonic reading in nanoseconds: the reading plus one,
  /// saturating (never 0).
  [[nodiscard]] static constexpr std::uint64_t mark_of(std::uint64_t nanoseconds) noexcept {
    return nanoseconds == std::numeric_limits<std::uint64_t>::max() ? nanoseconds : nanoseconds + 1;
  }
  /// The mark of `at`.
  [[nodiscard]] static std::uint64_t stamp_of(TimePoint at) noexcept {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return mark_of(static_cast<std::uint64_t>(ns < 0 ? 0 : ns));
  }
  /// The time a non-zero mark stands for.
  [[nodiscard]] static TimePoint time_of(std::uint64_t stamp) noexcept {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(stamp - 1))));
  }

  /// Data arrived at `now` (also: a connection starts): the send mark clears.
  void note_inbound(TimePoint now) noexcept {
    last_inbound.store(stamp_of(now));
    first_send.store(0);
  }
  /// A frame was written at `now`.
  void note_send(TimePoint now) noexcept { note_send_mark(stamp_of(now)); }
  /// A frame was written at `mark`: it becomes the first send unless a send
  /// after the latest inbound data is already marked. Safe against a reader
  /// marking inbound data at the same time: a send mark not after the
  /// inbound mark counts as none.
  void note_send_mark(std::uint64_t mark) noexcept {
    const auto inbound = last_inbound.load();
    auto pending = first_send.load();
    // Marks compare as readings (mark - 1), so a mark of 0 sorts first.
    const auto is_newer = [inbound](std::uint64_t candidate) { return candidate - 1 > inbound - 1; };
    for (;;) {
      if (inbound == 0 ? pending != 0 : (pending != 0 && is_newer(pending))) return;
      if (first_send.compare_exchange_weak(pending, mark)) return;
    }
  }
  /// Every mark and count back to 0 (the connection is gone).
  void reset() noexcept {
    bytes_sent.store(0);
    frames_sent.store(0);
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
    if (const auto inbound = last_inbound.load(); inbound != 0 && stamp <= inbound) return std::nullopt;
    return time_of(stamp);
  }
};

}  // namespace ferrule::ferrobase::socket

#endif  // FERRULE_FERROBASE_SRC_SOCKET_CONNECTION_ACTIVITY_H
