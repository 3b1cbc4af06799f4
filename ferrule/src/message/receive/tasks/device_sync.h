// device_sync.h - a device-list sync for the sender of a message that came
// from a device the registry does not know. The sync is requested once per
// user: at once when the connection is live, after the offline backlog when
// the message came from the server's offline queue.
//
//   if (!known) queue_sender_device_sync(client, *info);   // never delays the message
//
// The users waiting for a sync are the client's DeviceSyncQueue (bounded,
// emptied at teardown; the end of the offline backlog takes the offline
// ones). Log target ferrule::usync.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_TASKS_DEVICE_SYNC_H
#define FERRULE_SRC_MESSAGE_RECEIVE_TASKS_DEVICE_SYNC_H

#include <memory>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/device_sync_queue.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lifecycle {
class LifecycleServices;
}  // namespace ferrule::client::lifecycle
namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message

namespace ferrule::message::receive::tasks {

using ferrule::ferrobase::binary::Jid;

/// queue_device_sync for the message's sender (device and agent cleared)
/// with the message's offline flag.
void queue_sender_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                              const ferrule::message::MessageInfo& info);

/// Adds `user` (made bare) to the client's pending device syncs. Already
/// there (a sync is queued or running) or refused for room: nothing more.
/// Newly added and `offline`: it waits there for the end of the offline
/// backlog ("Queueing {} for pending device sync (offline)", debug).
/// Otherwise ("Triggering immediate device sync for {}", debug) starts
/// run_immediate_device_sync, which takes the user out when it ends.
void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client, Jid user, bool offline);

/// queue_device_sync through `services` (null: the client's lifecycle
/// services when the sync runs).
void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                       std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, Jid user, bool offline);

/// The immediate sync of one user: asks the server for the user's device
/// list and applies it over the stored one (LifecycleServices::
/// sync_user_devices; a failed query keeps the last verified list) and
/// warns "Immediate device sync failed for {}: {}" on failure. The claim
/// takes the user out of the pending set however the task ends.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_immediate_device_sync(
    std::shared_ptr<ferrule::client::Client> client,
    std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, ferrule::client::DeviceSyncClaim claim);

}  // namespace ferrule::message::receive::tasks

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_TASKS_DEVICE_SYNC_H
