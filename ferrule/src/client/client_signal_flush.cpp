// client_signal_flush.cpp - the client's slot for the host of the coalesced
// Signal flush, and the request that paths without a durable flush of
// their own make.
#include <mutex>
#include <utility>

#include "ferrule/src/client/client.h"
#include "ferrule/src/signal_flush/signal_flush.h"

namespace ferrule::client {

std::shared_ptr<ferrule::signal_flush::FlushHost> Client::signal_flush_host() const {
  const std::lock_guard lock(signal_flush_host_mutex_);
  return signal_flush_host_;
}

bool Client::install_signal_flush_host(std::shared_ptr<ferrule::signal_flush::FlushHost> host) {
  const std::lock_guard lock(signal_flush_host_mutex_);
  if (signal_flush_host_) return false;
  signal_flush_host_ = std::move(host);
  return true;
}

void Client::schedule_signal_flush() {
  const auto host = signal_flush_host();
  if (host) ferrule::signal_flush::schedule(*host, connection_generation());
}

}  // namespace ferrule::client
