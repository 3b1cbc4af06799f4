// client_run.cpp - the run loop: connect, drive, decide between stopping,
// reconnecting at once, waiting while paused and backing off.
#include <algorithm>
#include <random>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle_log.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::handshake::HandshakeError;

namespace {

/// A value in [0, bound] from the thread's own generator.
std::uint64_t thread_random(std::uint64_t bound) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(0, bound)(generator);
}

/// The failures that only say the link went away while connecting.
bool is_transient(const ConnectError& error) {
  const auto* handshake = error.handshake_error();
  if (handshake == nullptr) return false;
  switch (handshake->kind()) {
    case HandshakeError::Kind::TransportFailed:
    case HandshakeError::Kind::Timeout:
    case HandshakeError::Kind::EventStreamClosed:
    case HandshakeError::Kind::Disconnected:
      return true;
    default:
      return false;
  }
}

void log_failed_attempt(const ConnectError& error) {
  const auto log = lifecycle_log();
  switch (error.kind()) {
    case ConnectError::Kind::ShutDown:
      log->debug("Connect abandoned, the client is shutting down.");
      return;
    case ConnectError::Kind::Paused:
      log->debug("Connect abandoned, the session is paused.");
      return;
    default:
      break;
  }
  if (is_transient(error)) {
    log->debug("Transient connect failure, will retry: {}", error.chain_text());
  } else {
    log->error("Failed to connect: {}. Will retry...", error.chain_text());
  }
}

}  // namespace

Duration Client::reconnect_backoff_base(std::uint32_t attempt) noexcept {
  constexpr std::uint64_t kCapMs = 900'000;
  std::uint64_t x = 1000;
  std::uint64_t y = 1000;
  for (std::uint32_t step = 0; step < std::min<std::uint32_t>(attempt, 15); ++step) {
    const auto next = std::min(x + y, kCapMs);
    x = y;
    y = next;
  }
  return std::chrono::milliseconds(x);
}

Duration Client::reconnect_backoff_delay(std::uint32_t attempt, std::uint64_t (*random_draw)(std::uint64_t bound)) {
  const auto base =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(reconnect_backoff_base(attempt)).count());
  const auto jitter = base / 10;
  const auto drawn = std::min(random_draw(2 * jitter), 2 * jitter);
  return std::chrono::milliseconds(base - jitter + drawn);
}

Duration Client::reconnect_backoff_delay(std::uint32_t attempt) {
  return reconnect_backoff_delay(attempt, &thread_random);
}

support::Task<std::expected<void, ConnectError>> Client::gated_connect() {
  if (shutdown_->is_fired()) co_return std::unexpected(ConnectError::shut_down());
  if (is_paused_.load()) co_return std::unexpected(ConnectError::paused());
  co_return co_await connect();
}

support::Task<void> Client::wait_while_paused() {
  for (;;) {
    const auto listener = state_changed_.listen();
    if (!is_paused_.load() || !is_running_.load()) co_return;
    co_await listener->wait();
  }
}

support::Task<RunOutcome> Client::run() {
  const auto self = shared_from_this();
  const auto shutdown = shutdown_;
  const auto log = lifecycle_log();
  if (shutdown->is_fired()) {
    log->warn("Client `run` called after shutdown.");
    co_return RunOutcome{RunOutcome::ShutDown{}};
  }
  if (is_running_.exchange(true)) {
    log->warn("Client `run` method called while already running.");
    co_return RunOutcome{RunOutcome::AlreadyRunning{}};
  }
  if (shutdown->is_fired()) {
    is_running_.store(false);
    co_return RunOutcome{RunOutcome::ShutDown{}};
  }

  std::optional<RunOutcome> outcome;
  bool first_attempt = true;
  while (is_running_.load()) {
    if (is_paused_.load()) {
      // Waiting here is the reaction to the pause: it restarts the back-off
      // schedule and needs no second reaction after the resume.
      pause_pending_.store(false);
      reconnect_attempts_.store(0);
      connected_at_.store(0);
      log->info("Session paused; not connecting until resumed.");
      co_await wait_while_paused();
      continue;
    }
    if (!first_attempt) stats_->reconnects.fetch_add(1);
    first_attempt = false;

    std::optional<ConnectError> connect_error;
    std::optional<CloseReason> close_reason;
    std::optional<StreamErrorRecord> stream_error;
    clear_last_stream_error();
    expected_disconnect_.store(false);

    auto connected = co_await gated_connect();
    if (connected) {
      auto ended = co_await drive_connection();
      close_reason = std::move(ended.close_reason);
      stream_error = ended.stream_error;
    } else {
      log_failed_attempt(connected.error());
      if (connected.error().kind() == ConnectError::Kind::Paused) pause_pending_.store(true);
      connect_error = std::move(connected).error();
      stream_error = take_last_stream_error();
    }

    // The decision, in order: stop, auto-reconnect off, expected end,
    // pause, back-off.
    if (shutdown->is_fired() || !is_running_.load()) {
      reconnect_attempts_.store(0);
      connected_at_.store(0);
      log->info("Disconnect requested, shutting down without reconnecting.");
      outcome = RunOutcome{RunOutcome::ShutDown{}};
      break;
    }
    if (!auto_reconnect_->load()) {
      log->info("Auto-reconnect disabled, shutting down.");
      is_running_.store(false);
      notify_state_changed();
      outcome = RunOutcome{RunOutcome::AutoReconnectOff{.connect_error = std::move(connect_error),
                                                        .close_reason = std::move(close_reason),
                                                        .stream_error = stream_error}};
      break;
    }
    if (expected_disconnect_.load()) {
      reconnect_attempts_.store(0);
      connected_at_.store(0);
      log->info("Expected disconnect (e.g., 515), reconnecting immediately...");
      continue;
    }
    // Registered before the pause flags are read: a pause or resume from
    // here on ends the back-off wait.
    const auto pause_listener = pause_changed_.listen();
    if (pause_pending_.exchange(false) || is_paused_.load()) {
      reconnect_attempts_.store(0);
      connected_at_.store(0);
      continue;
    }
    const auto login_mark = connected_at_.exchange(0);
    if (login_mark != 0 && !rate_limited_.load()) {
      const auto now_mark = ConnectionActivity::stamp_of(clock_->now());
      const auto up_for = std::chrono::nanoseconds(now_mark > login_mark ? now_mark - login_mark : 0);
      if (up_for >= kStableConnection) reconnect_attempts_.store(0);
    }
    auto attempt = reconnect_attempts_.load();
    while (!reconnect_attempts_.compare_exchange_weak(attempt, std::min(attempt, kMaxReconnectAttempts - 1) + 1)) {
    }
    const auto delay = reconnect_backoff_delay(attempt);
    log->info("Will attempt to reconnect in {} (attempt {})", support::debug_duration(delay),
              static_cast<std::uint64_t>(attempt) + 1);

    using namespace asio::experimental::awaitable_operators;
    const auto woken = co_await (runtime_->sleep(delay) || shutdown->wait() || pause_listener->wait());
    if (woken.index() == 1) {
      log->debug("Shutdown signalled during reconnect backoff, exiting run loop.");
    } else if (woken.index() == 2) {
      log->debug("Pause state changed during reconnect backoff, re-reading it.");
    }
  }

  if (shutdown->is_fired()) {
    reconnect_attempts_.store(0);
    connected_at_.store(0);
  }
  log->info("Client run loop has shut down.");
  if (!outcome) {
    outcome = shutdown->is_fired() ? RunOutcome{RunOutcome::ShutDown{}} : RunOutcome{RunOutcome::Stopped{}};
  }
  co_return std::move(*outcome);
}

}  // namespace ferrule::client
