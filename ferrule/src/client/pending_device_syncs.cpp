#include "ferrule/src/client/pending_device_syncs.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client {

bool PendingDeviceSyncs::insert(ferrule::ferrobase::binary::Jid user) {
  const std::lock_guard hold(lock_);
  if (users_.contains(user)) return true;
  if (users_.size() >= capacity_) {
    ferrule::ferrobase::support::logger_for("ferrule::usync")
        ->warn("Pending device sync set is full ({} users); not queueing {}", capacity_,
               ferrule::ferrobase::binary::LogJid(user).to_string());
    return false;
  }
  users_.insert(std::move(user));
  return true;
}

std::vector<ferrule::ferrobase::binary::Jid> PendingDeviceSyncs::drain() {
  const std::lock_guard hold(lock_);
  std::vector<ferrule::ferrobase::binary::Jid> users(users_.begin(), users_.end());
  users_.clear();
  return users;
}

std::size_t PendingDeviceSyncs::size() const {
  const std::lock_guard hold(lock_);
  return users_.size();
}

}  // namespace ferrule::client
