#include "ferrule/src/client/lifecycle/post_login.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/accessors/log_presence_failure.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/background_init.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/client/lifecycle/login_checks.h"
#include "ferrule/src/client/lifecycle/server_requests.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::lifecycle {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;
using ferrule::request::IqError;

constexpr std::string_view kNodeIoTarget = "ferrule::client::node_io";
constexpr std::string_view kAppStateLogTarget = "Client/AppState";

/// The critical collections, in the order they are synced.
std::vector<Collection> critical_collections() { return {Collection::CriticalBlock, Collection::CriticalUnblockLow}; }

/// Whether the sequence's connection is still current; logs the
/// cancellation line when it is not.
bool generation_holds(const Client& client, std::uint64_t generation) {
  if (client.connection_generation() == generation) return true;
  logger_for(kNodeIoTarget)->debug("Post-login task cancelled: connection generation changed");
  return false;
}

/// Whether the connection is still up; logs `skipping` when it is not.
bool connection_holds(const Client& client, std::string_view skipping) {
  if (client.is_connected()) return true;
  logger_for(kNodeIoTarget)->debug("{}", skipping);
  return false;
}

/// Aborts the watchdog when dropped, unless disarmed.
class WatchdogHandle {
 public:
  explicit WatchdogHandle(std::shared_ptr<Event> abort) : abort_(std::move(abort)) {}
  WatchdogHandle(const WatchdogHandle&) = delete;
  WatchdogHandle& operator=(const WatchdogHandle&) = delete;
  ~WatchdogHandle() {
    if (abort_) abort_->fire();
  }
  /// Lets the watchdog run on.
  void disarm() noexcept { abort_.reset(); }

 private:
  std::shared_ptr<Event> abort_;
};

Task<void> wait_for_event(std::shared_ptr<Event> event) { (void)co_await event->wait(); }

/// Switches the connection to active mode.
Task<std::expected<void, IqError>> send_active_iq(std::shared_ptr<Client> client) {
  auto answer = co_await client->send_iq(client->generate_request_id(), build_mode_request(/*active=*/true));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto checked = check_mode_answer(**answer, /*active=*/true);
  if (!checked) co_return std::unexpected(IqError::parse_error(std::move(checked.error())));
  co_return std::expected<void, IqError>{};
}

/// Waits for the app-state key the phone shares by itself, at most
/// kAppStateKeyWait; not at all when a key is present.
Task<void> wait_for_app_state_key(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services) {
  // Listen first, then look: a key that arrives in between still wakes us.
  auto event = services->app_state_key_event();
  if (services->app_state_key_present()) co_return;
  logger_for(kAppStateLogTarget)
      ->debug("Waiting up to {}s for the auto-shared app state key...", kAppStateKeyWait.count());
  if (event) {
    (void)co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), kAppStateKeyWait,
                                                             wait_for_event(std::move(event)));
    co_return;
  }
  (void)co_await client->runtime()->sleep(kAppStateKeyWait);
}

/// The moment `duration` from now, or the largest one on overflow.
MonotonicTime deadline_after(const Client& client, std::chrono::seconds duration) {
  const auto now = client.clock()->now();
  if (now > MonotonicTime::max() - duration) return MonotonicTime::max();
  return now + duration;
}

/// The initial sync of the critical collections under its watchdog, then
/// presence re-subscribe, Connected and the start of the remaining sync.
Task<void> critical_app_state_sync(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
                                   std::uint64_t generation, bool needs_pushname) {
  const auto log = logger_for(kAppStateLogTarget);
  log->debug("Starting Initial App State Sync (flag_set={}, needs_pushname={})",
             gate_is_armed(services->bootstrap_gate().load()), needs_pushname);
  const SyncOptions options{deadline_after(*client, kCriticalSyncTimeout), generation};

  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto abort = std::make_shared<Event>(client->runtime()->executor());
  client->runtime()->spawn(critical_sync_watchdog(client, services, generation, answered, abort),
                           "critical sync watchdog");
  WatchdogHandle watchdog(abort);

  co_await wait_for_app_state_key(client, services);
  if (!generation_holds(*client, generation) || !generation_holds(*client, generation)) co_return;

  auto result = co_await services->sync_app_state(client, options, critical_collections());
  if (answered->exchange(true)) {
    log->debug("Critical app state sync answered after the watchdog fired; leaving the reconnect to it");
    watchdog.disarm();
    co_return;
  }

  SyncReport report;
  if (!result) {
    accessors::log_presence_failure(*client, "critical app state sync", result.error());
    report.retryable = critical_collections();
  } else {
    report = std::move(*result);
    if (!report.fatal.empty() || !report.retryable.empty() || !report.skipped.empty()) {
      log->warn("Critical app state sync incomplete (fatal=[{}] retryable=[{}] skipped=[{}]); connecting anyway",
                ferrule::ferrobase::appstate::collection_names(report.fatal),
                ferrule::ferrobase::appstate::collection_names(report.retryable),
                ferrule::ferrobase::appstate::collection_names(report.skipped));
    }
  }

  std::vector<Collection> followup = report.retryable;
  followup.insert(followup.end(), report.skipped.begin(), report.skipped.end());
  const bool has_fatal = !report.fatal.empty();
  const bool incomplete = has_fatal || !followup.empty();
  if (incomplete) bootstrap_gate_keep_armed(*services, *client, options);

  if (client->connection_generation() != generation) co_return;
  co_await services->presence_resubscribe(client, generation);
  if (client->connection_generation() != generation) co_return;
  services->dispatch_connected(*client, generation);
  if (client->connection_generation() != generation) co_return;
  if (incomplete) services->publish_sync_incomplete(*client, report);
  services->start_non_critical_sync(client, generation, std::move(followup), has_fatal);
}

/// The initial presence when no critical sync is needed, then presence
/// re-subscribe and Connected.
Task<void> presence_path(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
                         std::uint64_t generation) {
  const auto log = logger_for(kNodeIoTarget);
  if (!client->persistence()->device_snapshot()->push_name.empty()) {
    const auto sent = co_await services->send_presence(client);
    if (!sent) {
      log->warn("Failed to send initial presence: {}", sent.error().chain_text());
    } else if (*sent) {
      log->debug("Initial presence sent successfully.");
    }
  }
  co_await services->presence_resubscribe(client, generation);
  if (!generation_holds(*client, generation)) co_return;
  services->dispatch_connected(*client, generation);
}

}  // namespace

std::uint64_t connected_mark(std::chrono::nanoseconds since_epoch) noexcept {
  if (since_epoch.count() < 0) return 1;
  const auto nanos = static_cast<std::uint64_t>(since_epoch.count());
  if (nanos == std::numeric_limits<std::uint64_t>::max()) return nanos;
  return nanos + 1;
}

Task<std::optional<std::uint64_t>> begin_login(std::shared_ptr<Client> client) {
  const auto log = logger_for(kNodeIoTarget);
  if (client->expected_disconnect()) {
    log->debug("Ignoring <success> stanza: expected disconnect pending");
    co_return std::nullopt;
  }
  if (!client->claim_login()) {
    log->debug("Ignoring duplicate <success> stanza (already logged in)");
    co_return std::nullopt;
  }
  const std::uint64_t generation = client->advance_generation();
  if (const auto& props = client->ab_props()) co_await props->begin_generation(generation);
  log->info("Successfully authenticated with ZaravUzu servers! (gen={})", generation);
  client->logged_in_generation().exchange(generation);
  client->notify_state_changed();
  client->connected_at().store(connected_mark(
      std::chrono::duration_cast<std::chrono::nanoseconds>(client->clock()->now().time_since_epoch())));
  client->rate_limited().store(false);
  co_return generation;
}

Task<std::optional<std::uint64_t>> on_login_success(std::shared_ptr<Client> client,
                                                    std::shared_ptr<LifecycleServices> services,
                                                    std::optional<Jid> lid) {
  const auto generation = co_await begin_login(client);
  if (!generation) co_return std::nullopt;
  client->runtime()->spawn(post_login_sequence(std::move(lid), *generation, client, std::move(services)),
                           "post-login sequence");
  co_return generation;
}

Task<void> post_login_sequence(std::optional<Jid> lid, std::uint64_t generation, std::shared_ptr<Client> client,
                               std::shared_ptr<LifecycleServices> services) {
  const auto log = logger_for(kNodeIoTarget);
  const auto& persistence = client->persistence();
  if (!persistence) {
    log->warn("Post-login sequence without a device record; nothing to do");
    co_return;
  }

  const auto before = persistence->device_snapshot();
  if (lid && (!before->lid || *before->lid != *lid)) {
    log->debug("Updating LID from server to '{}'", ferrule::handlers::redacted_jid(*lid));
    ferrule::ferrobase::store::device::DeviceCommand set_lid = ferrule::ferrobase::store::device::SetLid{*lid};
    co_await persistence->modify_device(std::move(set_lid));
  }
  if (before->pn) co_await persistence->modify_device(ferrule::ferrobase::store::device::IncrementLoginCounter{});
  log->debug("Starting post-login initialization sequence (gen={})...", generation);

  const bool needs_pushname = persistence->device_snapshot()->push_name.empty();
  if (needs_pushname) log->debug("Push name is empty - will be set from app state sync (setting_pushName)");

  if (!connection_holds(*client, "Skipping post-login init: connection closed (likely pairing phase reconnect)")) {
    co_return;
  }
  if (!generation_holds(*client, generation)) co_return;
  co_await services->send_unified_session(client);

  if (!generation_holds(*client, generation)) co_return;
  if (!connection_holds(*client, "Skipping passive tasks: connection closed")) co_return;
  if (!generation_holds(*client, generation)) co_return;
  client->runtime()->spawn(login_checks(client, services, generation), "login checks");

  if (!generation_holds(*client, generation)) co_return;
  if (!connection_holds(*client, "Skipping active IQ: connection closed")) co_return;
  const auto active = co_await send_active_iq(client);
  if (!active && !client->expected_disconnect() && client->is_running()) {
    log->warn("Failed to send post-connect active IQ: {}", active.error().debug_string());
  }

  co_await services->wait_for_offline_sync(client);

  if (!generation_holds(*client, generation) || !generation_holds(*client, generation)) co_return;
  if (!connection_holds(*client, "Skipping presence: connection closed")) co_return;
  client->runtime()->spawn(send_background_init_queries(client, services, generation), "background init queries");

  if (!generation_holds(*client, generation)) co_return;
  if (gate_is_armed(services->bootstrap_gate().load()) || needs_pushname) {
    co_await critical_app_state_sync(client, services, generation, needs_pushname);
    co_return;
  }
  co_await presence_path(client, services, generation);
}

Task<void> critical_sync_watchdog(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
                                  std::uint64_t generation, std::shared_ptr<std::atomic<bool>> answered,
                                  std::shared_ptr<Event> abort) {
  const bool aborted =
      co_await ferrule::ferrobase::runtime::with_timeout(client->runtime(), kCriticalSyncTimeout, wait_for_event(abort));
  if (aborted) co_return;
  if (client->connection_generation() != generation) co_return;
  const auto log = logger_for(kAppStateLogTarget);
  if (answered->exchange(true)) {
    log->debug("Critical sync timeout fired but the sync already settled");
    co_return;
  }
  log->warn("Critical app state sync produced no answer within {}s. Reconnecting to retry.",
            kCriticalSyncTimeout.count());
  co_await services->reconnect_now(client);
}

}  // namespace ferrule::client::lifecycle
