// pending_device_sync.h - the users whose device lists must be fetched once
// the server's offline delivery has ended, and the task that fetches them.
//
//   pending->insert(user);                                   // during offline delivery
//   runtime->spawn(pending_device_sync_flush(client, services, pending, token), "device sync");
#ifndef FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H
#define FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::runtime {
class CancelToken;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lifecycle {
class LifecycleServices;
}  // namespace ferrule::client::lifecycle

namespace ferrule::handlers::ib {

using ferrule::ferrobase::binary::Jid;

/// The pause before a pending device sync runs.
inline constexpr std::chrono::seconds kDeviceSyncFlushDelay{2};
/// Most users the pending set holds; the network fills it, so it is bounded.
inline constexpr std::size_t kMaxPendingDeviceSyncs = 5000;

/// The set of users waiting for a device-list fetch. Thread-safe.
class PendingDeviceSyncs {
 public:
  explicit PendingDeviceSyncs(std::size_t capacity = kMaxPendingDeviceSyncs) : capacity_(capacity) {}

  /// Adds `user`; true when it is in the set afterwards. A user that does
  /// not fit (the set is full) is refused with a warning under
  /// ferrule::usync: its list is fetched on its next use instead.
  bool insert(Jid user);
  /// Takes every user out of the set.
  [[nodiscard]] std::vector<Jid> drain();
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::set<Jid> users_;
  std::size_t capacity_;
};

/// The task the end of offline delivery starts: after kDeviceSyncFlushDelay
/// (ended early, touching nothing, when `token` is cancelled first) takes
/// every pending user, invalidates each one's cached device list and
/// fetches all their lists in one go; a failed fetch puts the users back.
[[nodiscard]] ferrule::ferrobase::support::Task<void> pending_device_sync_flush(
    std::shared_ptr<ferrule::client::Client> client,
    std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, std::shared_ptr<PendingDeviceSyncs> pending,
    std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> token);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H
