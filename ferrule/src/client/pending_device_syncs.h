// pending_device_syncs.h - the users whose device lists must be fetched
// once the server's offline delivery has ended. The device notifications
// of the offline backlog queue users here; the flush task that the end of
// offline delivery starts takes them all.
//
//   client->pending_device_syncs().insert(user);      // during offline delivery
//   auto users = client->pending_device_syncs().drain();
#ifndef FERRULE_SRC_CLIENT_PENDING_DEVICE_SYNCS_H
#define FERRULE_SRC_CLIENT_PENDING_DEVICE_SYNCS_H

#include <cstddef>
#include <mutex>
#include <set>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client {

/// Most users the pending set holds; the network fills it, so it is bounded.
inline constexpr std::size_t kMaxPendingDeviceSyncs = 5000;

/// A set of users. Thread-safe; the lock is held for one set operation.
class PendingDeviceSyncs {
 public:
  explicit PendingDeviceSyncs(std::size_t capacity = kMaxPendingDeviceSyncs) : capacity_(capacity) {}

  /// Adds `user`; true when it is in the set afterwards. A user that does
  /// not fit (the set is full) is refused with a warning under
  /// ferrule::usync: its list is fetched on its next use instead.
  bool insert(ferrule::ferrobase::binary::Jid user);
  /// Takes every user out of the set.
  [[nodiscard]] std::vector<ferrule::ferrobase::binary::Jid> drain();
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::set<ferrule::ferrobase::binary::Jid> users_;
  std::size_t capacity_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_PENDING_DEVICE_SYNCS_H
