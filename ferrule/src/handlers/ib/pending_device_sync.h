// pending_device_sync.h - the requests to synchronise a user's devices:
// at once, or queued until the server's offline delivery has ended and
// then fetched in one batch.
//
//   queue_device_sync(client, services, user, /*offline=*/false);
//   runtime->spawn(pending_device_sync_flush(client, services, client->device_sync_queue_handle(), stop),
//                  "device sync");
#ifndef FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H
#define FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H

#include <chrono>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/device_sync_queue.h"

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

using ferrule::client::DeviceSyncQueue;
using ferrule::ferrobase::binary::Jid;

/// The pause before a pending device sync runs.
inline constexpr std::chrono::seconds kDeviceSyncFlushDelay{2};

/// A request to synchronise the devices of `user` (a device notification
/// names it). A user already queued is left alone. While the server still
/// delivers the offline backlog (`offline`) the user only stays queued, for
/// the flush below ("Queueing {} for pending device sync (offline)");
/// otherwise ("Triggering immediate device sync for {}") a task asks the
/// server for the user's list and applies it over the stored one, holding a
/// DeviceSyncClaim so that the user leaves the queue when the task ends.
/// The one implementation is message::receive::tasks::queue_device_sync.
void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                       std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, Jid user,
                       bool offline);

/// The task the end of offline delivery starts: after kDeviceSyncFlushDelay
/// (ended early, touching nothing, when `token` is cancelled first) takes
/// every pending user and syncs all their lists in one query
/// (LifecycleServices::sync_user_devices: answered lists replace the stored
/// ones, a failure keeps them); a failed sync puts the users back.
[[nodiscard]] ferrule::ferrobase::support::Task<void> pending_device_sync_flush(
    std::shared_ptr<ferrule::client::Client> client,
    std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, std::shared_ptr<DeviceSyncQueue> pending,
    std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> token);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H
