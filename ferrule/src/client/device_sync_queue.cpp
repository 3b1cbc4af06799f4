#include "ferrule/src/client/device_sync_queue.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client {

using ferrule::ferrobase::binary::Jid;

bool DeviceSyncQueue::insert(Jid user) {
  const std::lock_guard hold(lock_);
  if (users_.contains(user)) return false;
  if (users_.size() >= capacity_) {
    ferrule::ferrobase::support::logger_for("ferrule::usync")
        ->warn("Device sync queue is full ({} users); not queueing {}", capacity_,
               ferrule::ferrobase::binary::LogJid(user).to_string());
    return false;
  }
  users_.insert(std::move(user));
  return true;
}

void DeviceSyncQueue::remove(const Jid& user) {
  const std::lock_guard hold(lock_);
  users_.erase(user);
}

std::vector<Jid> DeviceSyncQueue::take_all() {
  std::set<Jid> taken;
  {
    const std::lock_guard hold(lock_);
    taken.swap(users_);
  }
  std::vector<Jid> users;
  users.reserve(taken.size());
  while (!taken.empty()) users.push_back(std::move(taken.extract(taken.begin()).value()));
  return users;
}

void DeviceSyncQueue::clear() {
  std::set<Jid> dropped;
  const std::lock_guard hold(lock_);
  dropped.swap(users_);
}

std::size_t DeviceSyncQueue::size() const {
  const std::lock_guard hold(lock_);
  return users_.size();
}

DeviceSyncClaim::~DeviceSyncClaim() {
  if (queue_) queue_->remove(user_);
}

}  // namespace ferrule::client
