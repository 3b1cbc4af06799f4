// pending_device_sync.h - the task that fetches the device lists queued in
// the client's pending set once the server's offline delivery has ended.
//
//   runtime->spawn(pending_device_sync_flush(client, services, client->pending_device_syncs_handle(), stop),
//                  "device sync");
#ifndef FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H
#define FERRULE_SRC_HANDLERS_IB_PENDING_DEVICE_SYNC_H

#include <chrono>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/pending_device_syncs.h"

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

using ferrule::client::PendingDeviceSyncs;
using ferrule::ferrobase::binary::Jid;

/// The pause before a pending device sync runs.
inline constexpr std::chrono::seconds kDeviceSyncFlushDelay{2};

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
