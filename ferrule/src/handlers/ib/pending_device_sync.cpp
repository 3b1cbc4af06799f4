#include "ferrule/src/handlers/ib/pending_device_sync.h"

#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/message/receive/tasks/device_sync.h"

namespace ferrule::handlers::ib {
namespace {

using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kUsyncTarget = "ferrule::usync";

Task<void> wait_cancelled(std::shared_ptr<CancelToken> token) { (void)co_await token->cancelled(); }

}  // namespace

void queue_device_sync(const std::shared_ptr<ferrule::client::Client>& client,
                       std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, Jid user,
                       bool offline) {
  ferrule::message::receive::tasks::queue_device_sync(client, std::move(services), std::move(user), offline);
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
  // The stored lists stay until an answer replaces them: a failed query
  // keeps the last verified lists of every user.
  auto syncing = services->sync_user_devices(client, users);
  const auto fetched = co_await std::move(syncing);
  if (fetched) {
    log->debug("Pending device sync completed: {} devices across {} users", *fetched, users.size());
    co_return;
  }
  log->warn("Pending device sync failed, re-enqueueing {} users: {}", users.size(), fetched.error().chain_text());
  for (auto& user : users) (void)pending->insert(std::move(user));
}

}  // namespace ferrule::handlers::ib
