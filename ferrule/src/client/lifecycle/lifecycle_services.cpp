#include "ferrule/src/client/lifecycle/lifecycle_services.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client::lifecycle {
namespace {

constexpr std::string_view kAppStateTarget = "Client/AppState";

std::string names_of(const std::vector<Collection>& collections) {
  return ferrule::ferrobase::appstate::collection_names(collections);
}

}  // namespace

GeneralError unavailable(std::string_view operation) {
  return GeneralError::msg(fmt::format("{} is not available in this client", operation));
}

Task<void> LifecycleServices::wait_for_offline_sync(std::shared_ptr<Client> /*client*/) { co_return; }

Task<void> LifecycleServices::send_unified_session(std::shared_ptr<Client> /*client*/) { co_return; }

Task<VoidResult> LifecycleServices::validate_prekey_digest(std::shared_ptr<Client> /*client*/) {
  co_return std::unexpected(unavailable("pre-key digest validation"));
}

Task<VoidResult> LifecycleServices::upload_login_prekeys(std::shared_ptr<Client> /*client*/) {
  co_return std::unexpected(unavailable("pre-key upload"));
}

Task<VoidResult> LifecycleServices::rotate_signed_pre_key(std::shared_ptr<Client> /*client*/) {
  co_return std::unexpected(unavailable("signed pre-key rotation"));
}

Task<std::expected<bool, GeneralError>> LifecycleServices::session_exists(std::shared_ptr<Client> /*client*/,
                                                                          Jid /*jid*/) {
  co_return std::unexpected(unavailable("session lookup"));
}

Task<VoidResult> LifecycleServices::resync_own_devices(std::shared_ptr<Client> /*client*/) {
  co_return std::unexpected(unavailable("own device re-sync"));
}

Task<void> LifecycleServices::invalidate_device_cache(std::shared_ptr<Client> /*client*/, Jid /*user*/) { co_return; }

Task<std::expected<std::size_t, GeneralError>> LifecycleServices::fetch_user_devices(std::shared_ptr<Client> /*client*/,
                                                                                     std::vector<Jid> /*users*/) {
  co_return std::unexpected(unavailable("device list fetch"));
}

Task<std::expected<std::size_t, GeneralError>> LifecycleServices::sync_user_devices(std::shared_ptr<Client> client,
                                                                                   std::vector<Jid> users) {
  auto fetching = fetch_user_devices(std::move(client), std::move(users));
  co_return co_await std::move(fetching);
}

Task<VoidResult> LifecycleServices::prune_expired_tc_tokens(std::shared_ptr<Client> /*client*/) {
  co_return std::unexpected(unavailable("trusted-contact token pruning"));
}

Task<SyncResult> LifecycleServices::sync_app_state(std::shared_ptr<Client> /*client*/, SyncOptions /*options*/,
                                                   std::vector<Collection> /*collections*/) {
  co_return std::unexpected(unavailable("app-state sync"));
}

bool LifecycleServices::app_state_key_present() const {
  std::function<bool()> present;
  {
    const std::lock_guard lock(key_source_mutex_);
    present = key_source_.present;
  }
  return present ? present() : false;
}

std::shared_ptr<ferrule::ferrobase::runtime::Event> LifecycleServices::app_state_key_event() {
  std::function<std::shared_ptr<ferrule::ferrobase::runtime::Event>()> listen;
  {
    const std::lock_guard lock(key_source_mutex_);
    listen = key_source_.listen;
  }
  return listen ? listen() : nullptr;
}

void LifecycleServices::set_app_state_key_source(AppStateKeySource source) {
  const std::lock_guard lock(key_source_mutex_);
  key_source_ = std::move(source);
}

void LifecycleServices::publish_sync_incomplete(const Client& /*client*/, const SyncReport& /*report*/) {}

void LifecycleServices::start_non_critical_sync(std::shared_ptr<Client> /*client*/, std::uint64_t /*generation*/,
                                                std::vector<Collection> /*followup*/, bool /*has_fatal*/) {}

void LifecycleServices::log_sync_outcome(const Client& /*client*/, std::string_view context,
                                         const SyncResult& outcome) {
  const auto log = ferrule::ferrobase::support::logger_for(kAppStateTarget);
  if (!outcome) {
    log->warn("{} failed: {}", context, outcome.error().chain_text());
    return;
  }
  const auto& report = *outcome;
  if (report.fatal.empty() && report.retryable.empty() && report.skipped.empty()) return;
  log->warn("{} incomplete (fatal=[{}] retryable=[{}] skipped=[{}])", context, names_of(report.fatal),
            names_of(report.retryable), names_of(report.skipped));
}

Task<std::expected<bool, GeneralError>> LifecycleServices::send_presence(std::shared_ptr<Client> /*client*/) {
  co_return std::unexpected(unavailable("presence"));
}

Task<void> LifecycleServices::presence_resubscribe(std::shared_ptr<Client> /*client*/, std::uint64_t /*generation*/) {
  co_return;
}

void LifecycleServices::dispatch_connected(const Client& client, std::uint64_t generation) {
  if (client.connection_generation() != generation || client.expected_disconnect() || client.is_paused()) {
    ferrule::ferrobase::support::logger_for("ferrule::client::lifecycle")
        ->debug("Skipping Connected dispatch after its connection retired");
    return;
  }
  if (const auto& bus = client.events()) bus->dispatch(ferrule::events::Connected{});
}

Task<void> LifecycleServices::reconnect_now(std::shared_ptr<Client> client) {
  ferrule::ferrobase::support::logger_for("ferrule::client::lifecycle")
      ->info("Reconnecting immediately (expected disconnect).");
  client->set_expected_disconnect(true);
  client->cancel_connection_tasks();
  co_return;
}

void bootstrap_gate_keep_armed(LifecycleServices& services, const Client& client, const SyncOptions& options) {
  const auto log = ferrule::ferrobase::support::logger_for(kAppStateTarget);
  if (client.connection_generation() != options.generation) {
    log->debug("Bootstrap gate left alone: connection {} retired", options.generation);
    return;
  }
  auto& gate = services.bootstrap_gate();
  const std::uint64_t armed = (options.generation << 1U) | 1U;
  std::uint64_t current = gate.load();
  while (true) {
    if ((current >> 1U) > options.generation) {
      log->debug("Bootstrap gate left to a newer connection than {}", options.generation);
      return;
    }
    if (gate.compare_exchange_weak(current, armed)) break;
  }
  log->warn("Initial App State Sync incomplete; bootstrap stays armed");
}

}  // namespace ferrule::client::lifecycle
