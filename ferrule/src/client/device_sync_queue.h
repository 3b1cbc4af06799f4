// device_sync_queue.h - the users whose device lists are waiting for, or
// being given, a synchronisation. A user is queued once: a second request
// for a queued user is dropped. Users queued while the server still
// delivers the offline backlog are synchronised in one batch afterwards
// (take_all); a user synchronised at once stays queued, under a
// DeviceSyncClaim, until that sync ends. The connection teardown empties
// the queue.
//
//   if (client->device_sync_queue().insert(user)) {
//     DeviceSyncClaim claim(client->device_sync_queue_handle(), user);
//     ...  // refresh the user's devices; the claim dequeues the user when it goes
//   }
//   auto users = client->device_sync_queue().take_all();   // after the offline backlog
#ifndef FERRULE_SRC_CLIENT_DEVICE_SYNC_QUEUE_H
#define FERRULE_SRC_CLIENT_DEVICE_SYNC_QUEUE_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client {

/// Most users the queue holds: the network fills it, so it is bounded.
inline constexpr std::size_t kMaxQueuedDeviceSyncs = 5000;

/// A set of users. Thread-safe; the lock is held for one set operation and
/// never across a wait. Ordered, so no crafted set of users can make the
/// operations slow.
class DeviceSyncQueue {
 public:
  explicit DeviceSyncQueue(std::size_t capacity = kMaxQueuedDeviceSyncs) : capacity_(capacity) {}

  /// Adds a copy of `user`: true when it was added. False when an equal
  /// user is already queued (that member stays as it is) or when the queue
  /// is full; a user refused for room is logged as a warning under
  /// ferrule::usync, and its list is fetched on its next use instead.
  bool insert(ferrule::ferrobase::binary::Jid user);
  /// Removes `user` when it is queued.
  void remove(const ferrule::ferrobase::binary::Jid& user);
  /// Takes every user out, in the queue's order, leaving it empty.
  [[nodiscard]] std::vector<ferrule::ferrobase::binary::Jid> take_all();
  /// Empties the queue (the connection is gone).
  void clear();
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::set<ferrule::ferrobase::binary::Jid> users_;
  std::size_t capacity_;
};

/// Held by the task that synchronises one queued user at once: the user
/// leaves the queue when the claim goes, however the task ends.
class DeviceSyncClaim {
 public:
  DeviceSyncClaim(std::shared_ptr<DeviceSyncQueue> queue, ferrule::ferrobase::binary::Jid user) noexcept
      : queue_(std::move(queue)), user_(std::move(user)) {}
  DeviceSyncClaim(DeviceSyncClaim&& other) noexcept = default;
  DeviceSyncClaim& operator=(DeviceSyncClaim&&) = delete;
  DeviceSyncClaim(const DeviceSyncClaim&) = delete;
  DeviceSyncClaim& operator=(const DeviceSyncClaim&) = delete;
  ~DeviceSyncClaim();

  [[nodiscard]] const ferrule::ferrobase::binary::Jid& user() const noexcept { return user_; }

 private:
  /// Null once moved from.
  std::shared_ptr<DeviceSyncQueue> queue_;
  ferrule::ferrobase::binary::Jid user_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_DEVICE_SYNC_QUEUE_H
