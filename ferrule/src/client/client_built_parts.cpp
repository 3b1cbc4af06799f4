// client_built_parts.cpp - the once-only slots the client builder fills
// (the caches, the inbound durability hook, the background saver) and the
// call lock stripes.
#include <mutex>
#include <utility>

#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client {

std::shared_ptr<ferrule::cache::ClientCaches> Client::caches() const {
  const std::lock_guard lock(built_parts_lock_);
  return caches_;
}

bool Client::install_caches(std::shared_ptr<ferrule::cache::ClientCaches> caches) {
  const std::lock_guard lock(built_parts_lock_);
  if (caches_ || !caches) return false;
  caches_ = std::move(caches);
  return true;
}

std::shared_ptr<builder::InboundDurabilityHook> Client::inbound_durability_hook() const {
  const std::lock_guard lock(built_parts_lock_);
  return inbound_durability_hook_;
}

bool Client::install_inbound_durability_hook(std::shared_ptr<builder::InboundDurabilityHook> hook) {
  const std::lock_guard lock(built_parts_lock_);
  if (!hook) return false;
  // A stand-in of the receive pipeline gives way to the application's hook.
  if (inbound_durability_hook_ && !inbound_durability_hook_->replaceable()) return false;
  inbound_durability_hook_ = std::move(hook);
  return true;
}

std::optional<Duration> Client::background_saver_period() const {
  const std::lock_guard lock(built_parts_lock_);
  return background_saver_period_;
}

std::shared_ptr<ferrule::ferrobase::runtime::Event> Client::background_saver_ended() const {
  const std::lock_guard lock(built_parts_lock_);
  return background_saver_ended_;
}

bool Client::install_background_saver(Duration period, std::shared_ptr<ferrule::ferrobase::runtime::Event> ended) {
  const std::lock_guard lock(built_parts_lock_);
  if (background_saver_period_) return false;
  background_saver_period_ = period;
  background_saver_ended_ = std::move(ended);
  return true;
}

std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> Client::call_lock_stripe(std::size_t index) {
  const std::lock_guard lock(built_parts_lock_);
  if (!call_lock_stripes_.front()) {
    for (auto& stripe : call_lock_stripes_) stripe = std::make_shared<ferrule::ferrobase::support::AsyncMutex>();
  }
  return call_lock_stripes_.at(index);
}

}  // namespace ferrule::client
