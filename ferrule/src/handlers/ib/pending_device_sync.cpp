#include "ferrule/src/handlers/ib/pending_device_sync.h"

#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"

namespace ferrule::handlers::ib {
namespace {

using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kUsyncTarget = "ferrule::usync";

Task<void> wait_cancelled(std::shared_ptr<CancelToken> token) { (void)co_await token->cancelled(); }

/// The immediate sync of one user; the claim dequeues the user when the
/// task ends, or when the runtime drops it.
Task<void> sync_claimed_user(std::shared_ptr<ferrule::client::Client> client,
                             std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services,
                             ferrule::client::DeviceSyncClaim claim) {
  auto invalidating = services->invalidate_device_cache(client, claim.user());
  co_await std::move(invalidating);
  auto fetching = services->fetch_user_devices(client, std::vector<Jid>{claim.user()});
  const auto fetched = co_await std::move(fetching);
  if (!fetched) {
    logger_for(kUsyncTarget)
        ->warn("Immediate device sync failed for {}: {}", ferrule::ferrobase::binary::LogJid(claim.user()).to_string(),
               fetched.error().chain_text());
  }
}

}  // namespace

void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                       std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, Jid user,
                       bool offline) {
  if (!client->device_sync_queue().insert(user)) return;
  const auto log = logger_for(kUsyncTarget);
  if (offline) {
    log->debug("Queueing {} for pending device sync (offline)", ferrule::ferrobase::binary::LogJid(user).to_string());
    return;
  }
  log->debug("Triggering immediate device sync for {}", ferrule::ferrobase::binary::LogJid(user).to_string());
  ferrule::client::DeviceSyncClaim claim(client->device_sync_queue_handle(), std::move(user));
  client->runtime()->spawn(sync_claimed_user(client, std::move(services), std::move(claim)), "device sync");
}

Task<void> pending_device_sync_flush(std::shared_ptr<ferrule::client::Client> client,
                                     std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services,
                                     std::shared_ptr<DeviceSyncQueue> pending, std::shared_ptr<CancelToken> token) {
  if (token) {
    const bool cancelled =
        co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), kDeviceSyncFlushDelay, wait_cancelled(token));
    if (cancelled) co_return;
  } else {
    (void)co_await client->runtime()->sleep(kDeviceSyncFlushDelay);
  }

  auto users = pending->take_all();
  if (users.empty()) co_return;
  const auto log = logger_for(kUsyncTarget);
  log->debug("Flushing pending device sync for {} users", users.size());
  for (const auto& user : users) co_await services->invalidate_device_cache(client, user);

  const auto fetched = co_await services->fetch_user_devices(client, users);
  if (fetched) {
    log->debug("Pending device sync completed: {} devices across {} users", *fetched, users.size());
    co_return;
  }
  log->warn("Pending device sync failed, re-enqueueing {} users: {}", users.size(), fetched.error().chain_text());
  for (auto& user : users) (void)pending->insert(std::move(user));
}

}  // namespace ferrule::handlers::ib
