// client_session_controls.cpp - pause, resume and shutdown of the client,
// the per-connection stop signal, the connect gate, the status query and the
// Connected event.
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle_log.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/flush_scope/flush_scope.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

void Client::pause() {
  lifecycle_log()->info("Pausing the session: dropping the connection until resumed.");
  is_paused_.store(true);
  pause_count_.fetch_add(1);
  if (is_connected_.load()) pause_dropped_connection_.store(true);
  pause_pending_.store(true);
  // The connection's tasks end; its driver tears it down.
  cancel_connection_tasks();
  pause_changed_.notify_all();
}

void Client::resume() {
  if (!is_paused_.exchange(false)) return;
  lifecycle_log()->info("Resuming the session.");
  notify_state_changed();
  pause_changed_.notify_all();
}

void Client::shutdown() {
  is_running_.store(false);
  expected_disconnect_.store(true);
  shutdown_->fire();
  notify_state_changed();
  cancel_connection_tasks();
}

void Client::cancel_connection_tasks() {
  {
    const std::lock_guard lock(lock_);
    connection_stop_signal_->cancel();
  }
  notify_state_changed();
}

std::shared_ptr<CancelToken> Client::connection_stop_signal() const {
  const std::lock_guard lock(lock_);
  return connection_stop_signal_;
}

void Client::renew_connection_stop_signal() {
  auto fresh = std::make_shared<CancelToken>(runtime_->executor());
  const std::lock_guard lock(lock_);
  connection_stop_signal_ = std::move(fresh);
}

GateStatus Client::connect_gate_status(std::uint64_t seen_pause_count) const noexcept {
  if (shutdown_->is_fired()) return GateStatus::ShutDown;
  if (is_paused_.load()) return GateStatus::Paused;
  if (pause_count_.load() != seen_pause_count) return GateStatus::Paused;
  return GateStatus::Proceed;
}

ConnectionStatus Client::connection_status() const noexcept {
  if (shutdown_->is_fired()) return ConnectionStatus::ShutDown;
  const bool running = is_running_.load();
  const bool connected = is_connected_.load();
  const bool expected = expected_disconnect_.load();
  if (!auto_reconnect_->load() && (expected || (!running && !connected))) return ConnectionStatus::ShutDown;
  const bool paused = is_paused_.load();
  if (connected && is_logged_in_.load() && running && logged_in_generation_.load() == generation_->load() &&
      !expected && !paused) {
    return ConnectionStatus::Connected;
  }
  if (!running) return ConnectionStatus::Stopped;
  return paused ? ConnectionStatus::Paused : ConnectionStatus::Connecting;
}

void Client::set_version_resolution(ferrule::version::VersionResolution resolution) {
  const std::lock_guard lock(version_lock_);
  version_resolution_ = resolution;
}

std::optional<ferrule::version::VersionResolution> Client::version_resolution() const {
  const std::lock_guard lock(version_lock_);
  return version_resolution_;
}

void Client::publish_connected() {
  connected_event_sent_.store(true);
  // A resolution always settles on a version (a failed one fails the
  // connect), so the event never names a fallback version.
  if (events_) events_->dispatch(ferrule::events::Connected{});
  connected_changed_.notify_all();
}

std::string_view to_string(ConnectionStatus status) noexcept {
  switch (status) {
    case ConnectionStatus::Connected:
      return "Connected";
    case ConnectionStatus::Connecting:
      return "Connecting";
    case ConnectionStatus::Paused:
      return "Paused";
    case ConnectionStatus::Stopped:
      return "Stopped";
    case ConnectionStatus::ShutDown:
      return "ShutDown";
  }
  return "Unknown";
}

std::string_view RunOutcome::name() const noexcept {
  static constexpr std::string_view kNames[] = {"AlreadyRunning", "ShutDown", "Stopped", "AutoReconnectOff"};
  return kNames[value.index()];
}

}  // namespace ferrule::client
