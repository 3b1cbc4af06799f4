// presence_subscriptions.cpp - the subscribed set under its mutex.
#include "ferrule/src/client/presence_subscriptions.h"

#include <algorithm>
#include <functional>
#include <string>

namespace ferrule::client {

std::size_t PresenceSubscriptions::JidHash::operator()(const ferrule::ferrobase::binary::Jid& jid) const noexcept {
  // The text form carries user, server and device; agent and integrator
  // are mixed in so that every compared field counts.
  std::size_t hash = std::hash<std::string>{}(jid.to_string());
  hash ^= (static_cast<std::size_t>(jid.agent) << 17) ^ (static_cast<std::size_t>(jid.integrator) << 29);
  return hash;
}

void PresenceSubscriptions::insert(const ferrule::ferrobase::binary::Jid& jid) {
  const std::lock_guard lock(mutex_);
  jids_.insert(jid);
}

bool PresenceSubscriptions::contains(const ferrule::ferrobase::binary::Jid& jid) const {
  const std::lock_guard lock(mutex_);
  return jids_.contains(jid);
}

std::vector<ferrule::ferrobase::binary::Jid> PresenceSubscriptions::list() const {
  const std::lock_guard lock(mutex_);
  std::vector<ferrule::ferrobase::binary::Jid> out;
  out.reserve(std::max<std::size_t>(jids_.size(), 4));
  out.assign(jids_.begin(), jids_.end());
  return out;
}

std::size_t PresenceSubscriptions::size() const {
  const std::lock_guard lock(mutex_);
  return jids_.size();
}

}  // namespace ferrule::client
