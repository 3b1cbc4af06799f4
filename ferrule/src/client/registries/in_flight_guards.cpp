#include "ferrule/src/client/registries/in_flight_guards.h"

namespace ferrule::client::registries {

void InFlightGuard::release() noexcept {
  if (registry_ && handle_) registry_->remove_if_same(key_, handle_);
  registry_.reset();
  handle_.reset();
}

InFlightGuard InFlightRegistry::enter(std::string key) {
  auto handle = std::make_shared<const int>(0);
  {
    const std::lock_guard lock(mutex_);
    entries_[key] = handle;
  }
  return InFlightGuard(shared_from_this(), std::move(key), std::move(handle));
}

bool InFlightRegistry::contains(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  return entries_.contains(key);
}

std::size_t InFlightRegistry::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void InFlightRegistry::remove_if_same(const std::string& key, const std::shared_ptr<const int>& handle) noexcept {
  const std::lock_guard lock(mutex_);
  const auto at = entries_.find(key);
  if (at != entries_.end() && at->second == handle) entries_.erase(at);
}

}  // namespace ferrule::client::registries
