#include "ferrule/src/message/receive/tasks/device_sync.h"

#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::message::receive::tasks {

namespace {

constexpr std::string_view kUsyncTarget = "ferrule::usync";

}  // namespace

void queue_sender_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                              const ferrule::message::MessageInfo& info) {
  queue_device_sync(client, info.source.sender.to_bare(), info.offline);
}

void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client, Jid user, bool offline) {
  queue_device_sync(client, nullptr, std::move(user), offline);
}

void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                       std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, Jid user,
                       bool offline) {
  user = user.to_bare();
  // The check and the insert are one step under the queue's lock, so two
  // messages from one unknown device start one sync.
  if (!client->device_sync_queue().insert(user)) return;
  const auto log = ferrule::ferrobase::support::logger_for(kUsyncTarget);
  if (offline) {
    log->debug("Queueing {} for pending device sync (offline)", ferrule::ferrobase::binary::LogJid(user).to_string());
    return;
  }
  log->debug("Triggering immediate device sync for {}", ferrule::ferrobase::binary::LogJid(user).to_string());
  ferrule::client::DeviceSyncClaim claim(client->device_sync_queue_handle(), std::move(user));
  client->runtime()->spawn(run_immediate_device_sync(client, std::move(services), std::move(claim)),
                           "immediate device sync");
}

ferrule::ferrobase::support::Task<void> run_immediate_device_sync(
    std::shared_ptr<ferrule::client::Client> client,
    std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, ferrule::client::DeviceSyncClaim claim) {
  if (!services) services = client->lifecycle_services();
  if (!services) services = std::make_shared<ferrule::client::lifecycle::LifecycleServices>();
  auto syncing = services->sync_user_devices(client, std::vector<Jid>{claim.user()});
  const auto synced = co_await std::move(syncing);
  if (!synced) {
    ferrule::ferrobase::support::logger_for(kUsyncTarget)
        ->warn("Immediate device sync failed for {}: {}", ferrule::ferrobase::binary::LogJid(claim.user()).to_string(),
               synced.error().chain_text());
  }
  // The claim goes with the task and takes the user out of the set.
}

}  // namespace ferrule::message::receive::tasks
