// keepalive.cpp - the keepalive loop of one connection and its helpers.
#include "ferrule/src/keepalive/keepalive.h"

#include <charconv>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/cache_sweep.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/core/chacha12_random.h"
#include "ferrule/src/client/upkeep/upkeep_tasks.h"
#include "ferrule/src/request/iq_response_error.h"

namespace ferrule::keepalive {

namespace support = ferrule::ferrobase::support;
using ferrule::client::Client;
using ferrule::client::ConnectionActivity;
using ferrule::request::IqError;
using ferrule::request::IqResponseError;
using Clock = support::Clock;

namespace {

std::shared_ptr<spdlog::logger> log() {
  return support::logger_for("Client/Keepalive");
}

std::size_t waiter_count(const Client& client) {
  const std::lock_guard lock(client.waiter_table()->mutex);
  return client.waiter_table()->waiters.size();
}

/// Whether the watchdog has run out at `now`: a send was made, no data
/// came in at or after it, and more than kWatchdogTimeout has passed since.
bool watchdog_expired(const ConnectionActivity& activity, Clock::TimePoint now) {
  const auto first_send = activity.first_send.load();
  if (first_send == 0) return false;
  if (activity.last_inbound.load() >= first_send) return false;
  return now - ConnectionActivity::time_of(first_send) > kWatchdogTimeout;
}

/// Waits the tick's interval; false when the connection's stop signal came first.
Task<bool> sleep_until_tick(const std::shared_ptr<Client>& client,
                            const std::shared_ptr<ferrule::ferrobase::runtime::CancelToken>& stop,
                            Clock::Duration interval) {
  if (!stop) {
    std::ignore = co_await client->runtime()->sleep(interval);
    co_return true;
  }
  if (stop->is_cancelled()) co_return false;
  using namespace asio::experimental::awaitable_operators;
  const auto winner = co_await (client->runtime()->sleep(interval) || stop->cancelled());
  co_return winner.index() == 0;
}

/// Everything the loop keeps between iterations.
struct LoopState {
  std::uint32_t error_count = 0;
  /// Ticks of this connection since the last cache sweep.
  std::uint32_t sweep_ticks = 0;
};

/// Starts the client's cache sweep in the background; nothing waits for it.
void start_cache_sweep(const std::shared_ptr<Client>& client) {
  auto caches = client->caches();
  if (!caches) return;
  client->runtime()->spawn(ferrule::cache::sweep_caches(std::move(caches)), "cache sweep");
}

enum class Next : std::uint8_t { Continue, End };

/// Steps 9 to 12 of an iteration: the ping, its outcome and the watchdog.
Task<Next> ping_and_check(std::shared_ptr<Client> client, LoopState& state) {
  log()->debug("Sending keepalive ping");
  const auto& clock = *client->clock();
  const auto sent_wall = clock.system_now();
  const auto sent_steady = clock.now();
  const auto answer = co_await client->send_info_query(ping_request());
  if (answer) {
    const auto round_trip = clock.now() - sent_steady;
    log()->debug("Received keepalive pong (RTT: {})", format_round_trip(round_trip));
    const auto sent_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(sent_wall.time_since_epoch()).count();
    const auto elapsed_ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now() - sent_wall).count());
    note_server_clock(*client, **answer, sent_ms, elapsed_ms);
    if (state.error_count != 0) log()->debug("Keepalive restored after {} failure(s).", state.error_count);
    state.error_count = 0;
  } else {
    const auto& error = answer.error();
    if (is_closing_error(error)) {
      log()->debug("Keepalive skipped, connection already closing: {}", error.debug_string());
    } else {
      log()->warn("Keepalive ping failed: {}", error.debug_string());
    }
    if (classify_ping_failure(error) == PingFailure::Fatal) {
      log()->debug("Fatal keepalive failure, exiting loop.");
      co_return Next::End;
    }
    ++state.error_count;
    log()->warn("Keepalive timeout, error count: {}", state.error_count);
    if (state.error_count >= kMaxConsecutiveFailures) {
      log()->warn("{} consecutive unanswered pings, forcing reconnect.", state.error_count);
      co_await client->reconnect_now();
      co_return Next::End;
    }
  }

  const auto now = clock.now();
  if (watchdog_expired(client->activity(), now)) {
    const auto since = now - ConnectionActivity::time_of(client->activity().first_send.load());
    const auto seconds = std::chrono::duration<double>(since).count();
    log()->warn(
        "No inbound data for {:.1f}s after first send; pending response waiters: {}; watchdog expired after "
        "keepalive attempt, forcing reconnect.",
        seconds, waiter_count(*client));
    co_await client->reconnect_now();
    co_return Next::End;
  }
  co_return Next::Continue;
}

}  // namespace

bool count_sweep_tick(std::uint32_t& ticks) noexcept {
  ++ticks;
  if (ticks <= kTicksPerCacheSweep - 1) return false;
  ticks = 0;
  return true;
}

ferrule::ferrobase::iq::InfoQuery ping_request() {
  auto request = ferrule::ferrobase::iq::new_get("w:p", ferrule::ferrobase::iq::server_jid(), std::nullopt);
  request.timeout = kPingTimeout;
  return request;
}

bool is_closing_error(const IqError& error) {
  const auto kind = error.kind();
  return kind == IqError::Kind::NotConnected || kind == IqError::Kind::Disconnected ||
         kind == IqError::Kind::InternalChannelClosed;
}

PingFailure classify_ping_failure(const IqError& error) {
  switch (error.kind()) {
    case IqError::Kind::Timeout:
    case IqError::Kind::ServerError:
    case IqError::Kind::UnexpectedResponseType:
    case IqError::Kind::ParseError:
      return PingFailure::Transient;
    case IqError::Kind::Unclassified: {
      const auto* inner = error.unclassified_error();
      if (inner == nullptr) return PingFailure::Fatal;
      switch (inner->kind()) {
        case IqResponseError::Kind::Timeout:
        case IqResponseError::Kind::ServerError:
        case IqResponseError::Kind::UnexpectedResponseType:
          return PingFailure::Transient;
        case IqResponseError::Kind::NotConnected:
        case IqResponseError::Kind::Disconnected:
        case IqResponseError::Kind::InternalChannelClosed:
          return PingFailure::Fatal;
      }
      return PingFailure::Fatal;
    }
    case IqError::Kind::NotConnected:
    case IqError::Kind::Socket:
    case IqError::Kind::EncryptSend:
    case IqError::Kind::ClientState:
    case IqError::Kind::Disconnected:
    case IqError::Kind::InternalChannelClosed:
    case IqError::Kind::DuplicateRequestId:
    case IqError::Kind::EncodeError:
      return PingFailure::Fatal;
  }
  return PingFailure::Fatal;
}

std::string format_round_trip(std::chrono::nanoseconds round_trip) {
  const auto ns = static_cast<double>(round_trip.count() < 0 ? 0 : round_trip.count());
  if (ns >= 1e9) return fmt::format("{:.2f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.2f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f}µs", ns / 1e3);
  return fmt::format("{:.2f}ns", ns);
}

void note_server_clock(Client& client, const ferrule::ferrobase::binary::Node& pong,
                       std::int64_t sent_unix_ms, std::int64_t round_trip_ms) {
  client.unified_session()->learn_offset_with_rtt(pong, sent_unix_ms, round_trip_ms);
}

Task<void> keepalive_loop(std::shared_ptr<Client> client,
                          std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
                          std::uint64_t start_generation) {
  co_await keepalive_loop(std::move(client), std::move(stop), start_generation, KeepaliveOptions{});
}

Task<void> keepalive_loop(std::shared_ptr<Client> client,
                          std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
                          std::uint64_t start_generation, KeepaliveOptions options) {
  if (!options.jitter_ms) {
    auto random = std::make_shared<ferrule::client::core::ChaCha12Random>(
        ferrule::client::core::seeded_from_thread_rng());
    options.jitter_ms = [random] {
      return static_cast<std::uint32_t>(random->next_u64() % (kMaxJitterMs + 1));
    };
  }
  LoopState state;
  while (true) {
    const auto jitter = std::min(options.jitter_ms(), kMaxJitterMs);
    const bool ticked =
        co_await sleep_until_tick(client, stop, kBaseInterval + std::chrono::milliseconds(jitter));
    if (!ticked) {
      log()->debug("Shutdown signaled, exiting keepalive loop.");
      co_return;
    }
    if (!client->is_connected()) {
      log()->debug("Not connected, exiting keepalive loop.");
      co_return;
    }
    if (const auto current = client->connection_generation(); current != start_generation) {
      log()->debug("Connection generation moved on ({} -> {}), exiting keepalive loop.", start_generation,
                   current);
      co_return;
    }

    if (count_sweep_tick(state.sweep_ticks)) start_cache_sweep(client);
    ferrule::client::upkeep::start_due_tasks(client);
    {
      const std::lock_guard lock(client->waiter_table()->mutex);
      client->waiter_table()->waiters.sweep_phash_checks();
    }

    const auto now = client->clock()->now();
    const auto& activity = client->activity();
    const auto last_inbound = activity.last_inbound_at();
    if (last_inbound && now - *last_inbound < kRecentActivityWindow) {
      if (state.error_count != 0) {
        log()->debug("Keepalive restored (recent activity).");
        state.error_count = 0;
      }
      continue;
    }

    if (!client->is_connected()) {
      log()->debug("Fatal keepalive failure, exiting loop.");
      co_return;
    }
    if (waiter_count(*client) != 0) {
      const bool expired = watchdog_expired(activity, now);
      if (last_inbound && now - *last_inbound < kPendingResponseGrace && !expired) {
        log()->debug("Skipping routine ping: responses pending");
        continue;
      }
      log()->debug("Watchdog expired with responses pending; probing before reconnect");
    }

    if (co_await ping_and_check(client, state) == Next::End) co_return;
  }
}

void start_keepalive(const std::shared_ptr<Client>& client,
                     std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop, std::uint64_t start_generation) {
  client->runtime()->spawn(keepalive_loop(client, std::move(stop), start_generation), "keepalive");
}

void start_keepalive(const std::shared_ptr<Client>& client, std::uint64_t start_generation) {
  start_keepalive(client, client->connection_stop_signal(), start_generation);
}

}  // namespace ferrule::keepalive
