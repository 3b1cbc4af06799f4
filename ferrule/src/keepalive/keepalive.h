// keepalive.h - the keepalive of one connection: every 15 to 30 seconds it
// decides whether the link needs a liveness probe, pings the server when it
// does, measures the round trip, counts failed pings and forces a reconnect
// when the connection looks dead. Its ticks also start the client's
// periodic store tasks that are due. Logs under "Client/Keepalive".
//
//   // the connection driver, just before a connection's message loop begins
//   // (the builder sets ClientOptions::start_keepalive to this):
//   keepalive::start_keepalive(client, client->connection_stop_signal(), client->connection_generation());
//
// The task ends by itself when its connection is gone (another generation,
// not connected, the client's shutdown signal) or after forcing a reconnect.
#ifndef FERRULE_SRC_KEEPALIVE_KEEPALIVE_H
#define FERRULE_SRC_KEEPALIVE_KEEPALIVE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferrobase::runtime {
class CancelToken;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::keepalive {

using ferrule::ferrobase::support::Task;

/// Fixed part of every wait between ticks.
inline constexpr std::chrono::milliseconds kBaseInterval{15'000};
/// Largest random part of a wait (0 to this, whole milliseconds, both ends included).
inline constexpr std::uint32_t kMaxJitterMs = 15'000;
/// Inbound data younger than this makes a ping unnecessary.
inline constexpr std::chrono::seconds kRecentActivityWindow{15};
/// With responses pending, inbound data younger than this lets the routine ping be skipped.
inline constexpr std::chrono::seconds kPendingResponseGrace{30};
/// A first send older than this with no inbound data since counts as a dead link.
inline constexpr std::chrono::seconds kWatchdogTimeout{20};
/// The time limit of the ping.
inline constexpr std::chrono::seconds kPingTimeout{20};
/// Consecutive transient failures that force a reconnect.
inline constexpr std::uint32_t kMaxConsecutiveFailures = 3;

/// Every this many ticks of a connected connection start the background
/// sweep of the client's caches (every 3 to 6 minutes of connected time).
inline constexpr std::uint32_t kTicksPerCacheSweep = 12;

/// Counts one tick of the current connection in `ticks`; true (and `ticks`
/// back at 0) when it is the twelfth since the last sweep.
[[nodiscard]] bool count_sweep_tick(std::uint32_t& ticks) noexcept;

/// Test seams of the loop.
struct KeepaliveOptions {
  /// The random part of each wait in milliseconds (0..kMaxJitterMs); by
  /// default drawn from the task's own ChaCha12 generator.
  std::function<std::uint32_t()> jitter_ms;
};

/// The keepalive of the connection of generation `start_generation`.
/// `stop` (the connection's stop signal; may be null) ends it at once when
/// set: the client's shutdown and the connection's end both set it.
[[nodiscard]] Task<void> keepalive_loop(std::shared_ptr<ferrule::client::Client> client,
                                        std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
                                        std::uint64_t start_generation);
/// The same with test seams.
[[nodiscard]] Task<void> keepalive_loop(std::shared_ptr<ferrule::client::Client> client,
                                        std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
                                        std::uint64_t start_generation, KeepaliveOptions options);

/// Starts keepalive_loop on the client's runtime (detached) with `stop`;
/// the client's KeepaliveStarter.
void start_keepalive(const std::shared_ptr<ferrule::client::Client>& client,
                     std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop, std::uint64_t start_generation);
/// The same with the client's current connection stop signal.
void start_keepalive(const std::shared_ptr<ferrule::client::Client>& client, std::uint64_t start_generation);

/// The ping: a "get" in namespace "w:p" to the server, no content, no id
/// of its own, limited to kPingTimeout.
[[nodiscard]] ferrule::ferrobase::iq::InfoQuery ping_request();

/// How a failed ping counts.
enum class PingFailure : std::uint8_t {
  Fatal,      ///< the connection is gone or the request cannot work: the loop ends
  Transient,  ///< counted; the third in a row forces a reconnect
};
/// The class of `error`.
[[nodiscard]] PingFailure classify_ping_failure(const ferrule::request::IqError& error);
/// Whether `error` only says that the connection is already closing
/// (logged at debug instead of warn).
[[nodiscard]] bool is_closing_error(const ferrule::request::IqError& error);

/// The round trip as the log shows it: two decimals and the unit ("85.21ms").
[[nodiscard]] std::string format_round_trip(std::chrono::nanoseconds round_trip);

/// Stores the server clock offset read from a pong's "t" attribute (Unix
/// seconds): server time minus the whole seconds of the ping's send time
/// plus half the round trip, in milliseconds (UnifiedSession::
/// learn_offset_with_rtt). A pong without a usable "t" changes nothing.
void note_server_clock(ferrule::client::Client& client, const ferrule::ferrobase::binary::Node& pong,
                       std::int64_t sent_unix_ms, std::int64_t round_trip_ms);

}  // namespace ferrule::keepalive

#endif  // FERRULE_SRC_KEEPALIVE_KEEPALIVE_H
