#include "ferrule/src/handlers/ib/dirty_bit_task.h"

#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::handlers::ib {
namespace {

using ferrule::client::Client;
using ferrule::client::lifecycle::Collection;
using ferrule::client::lifecycle::LifecycleServices;
using ferrule::client::lifecycle::SyncOptions;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kAppStateTarget = "Client/AppState";

bool is_winding_down(const Client& client) { return client.expected_disconnect() || !client.is_running(); }

std::vector<Collection> all_collections() {
  return {Collection::CriticalBlock, Collection::CriticalUnblockLow, Collection::RegularLow, Collection::RegularHigh,
          Collection::Regular};
}

}  // namespace

std::string_view debug_name(DirtyCancelReason reason) noexcept {
  return reason == DirtyCancelReason::Expired ? "Expired" : "Retired";
}

Task<void> dirty_bit_task(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
                          DirtyBitJob job) {
  if (job.entry.type.waits_for_offline()) co_await services->wait_for_offline_sync(client);
  if (is_winding_down(*client)) co_return;

  std::optional<DirtyCancelReason> cancelled;
  if (client->connection_generation() != job.generation) {
    cancelled = DirtyCancelReason::Retired;
  } else if (job.deadline && client->clock()->now() >= *job.deadline) {
    cancelled = DirtyCancelReason::Expired;
  }
  if (cancelled) {
    logger_for(kAppStateTarget)->debug("Dirty-bit task cancelled after the offline wait: {}", debug_name(*cancelled));
    co_return;
  }

  const bool resync = job.entry.type.resyncs_app_state();
  SyncOptions options{job.deadline, job.generation};
  const auto id = client->generate_request_id();
  auto clean = build_clean_iq(id, {std::move(job.entry)});
  const auto cleaned = co_await client->send_iq(id, std::move(clean));
  if (!cleaned && !is_winding_down(*client)) {
    logger_for("ferrule::handlers::ib")
        ->warn("Failed to send clean dirty bits IQ: {}", cleaned.error().debug_string());
  }

  const auto current = client->connection_generation();
  if (current != options.generation) {
    options.generation = current;
    logger_for(kAppStateTarget)->debug("Dirty-bit resync rebinding after the clean IQ");
  }

  if (!resync || is_winding_down(*client)) co_return;
  logger_for("ferrule::handlers::ib")->info("syncd_app_state dirty -- re-syncing all app state collections");
  const auto outcome = co_await services->sync_app_state(client, options, all_collections());
  if (client->shutdown_signal().is_fired()) co_return;
  const bool reportable = client->auto_reconnect() ||
                          (!client->expected_disconnect() && (client->is_running() || client->is_connected()));
  if (!reportable) co_return;
  services->log_sync_outcome(*client, "app state re-sync after dirty notification", outcome);
}

}  // namespace ferrule::handlers::ib
