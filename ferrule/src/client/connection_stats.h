// connection_stats.h - the client's connection counters, shared by the
// frame sender, the message loop, the keepalive and the run loop.
//
//   stats.activity.note_inbound(clock.now());      // the message loop got data
//   stats.bytes_received.fetch_add(chunk.size());
//   stats.reconnects.fetch_add(1);                  // the run loop's second attempt
//
// Lock-free; any thread.
#ifndef FERRULE_SRC_CLIENT_CONNECTION_STATS_H
#define FERRULE_SRC_CLIENT_CONNECTION_STATS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ferrule/ferrobase/src/socket/connection_activity.h"

namespace ferrule::client {

using ferrule::ferrobase::socket::ConnectionActivity;

struct ConnectionStats {
  /// How many counters the send pipeline feeds (send_counter_slot).
  static constexpr std::size_t kSendCounters = 5;

  /// The current connection's activity record: bytes and frames sent, the
  /// mark of the last inbound data (the last frame) and of the first send
  /// after it (which the keepalive watches). Reset when a connection ends.
  ConnectionActivity activity;
  /// Bytes and frames the message loop has received (all connections).
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint64_t> frames_received{0};
  /// Connection attempts made by a run after its first one.
  std::atomic<std::uint64_t> reconnects{0};
  /// The send pipeline's counters (see send_counter_slot).
  std::array<std::atomic<std::uint64_t>, kSendCounters> send_counters{};

  /// The counter a send-counter kind feeds: 0 to slot 0, 1 and 2 to slot
  /// 1, 3 and 4 to slot 2, 5 to slot 3, 6 to slot 4; none (kSendCounters)
  /// for an unknown kind.
  [[nodiscard]] static constexpr std::size_t send_counter_slot(std::uint16_t kind) noexcept {
    constexpr std::array<std::size_t, 7> kSlots{0, 1, 1, 2, 2, 3, 4};
    return kind < kSlots.size() ? kSlots[kind] : kSendCounters;
  }
  /// Adds `amount` to the counter of `kind`; 0 or an unknown kind changes nothing.
  void add_send_count(std::uint16_t kind, std::uint64_t amount) noexcept {
    const auto slot = send_counter_slot(kind);
    if (amount == 0 || slot == kSendCounters) return;
    send_counters[slot].fetch_add(amount);
  }
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CONNECTION_STATS_H
