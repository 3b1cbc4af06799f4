#include "src/transport/connect_clock.h"

namespace orvo::transport {

void ConnectClock::mark(ConnectFailure failure_class) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  record_ = ConnectRecord{failure_class, now};
}

void ConnectClock::clear() {
  const std::lock_guard lock(mutex_);
  record_.reset();
}

std::optional<ConnectRecord> ConnectClock::latest() const {
  const std::lock_guard lock(mutex_);
  return record_;
}

ConnectFailure class_of(std::error_code kind, ConnectFailure fallback) noexcept {
  if (kind == std::errc::host_unreachable || kind == std::errc::network_unreachable ||
      kind == std::errc::address_not_available || kind == std::errc::network_down)
    return ConnectFailure::Network;
  return fallback;
}

}  // namespace orvo::transport
