#include "ferrule/src/client/lifecycle/background_init.h"

#include <optional>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/accessors/log_presence_failure.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/detail/task_join.h"
#include "ferrule/src/client/lifecycle/fetch_props.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::lifecycle {
namespace {

using ferrule::ferrobase::iq::blocklist::BlocklistEntry;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;
using ferrule::features::BlocklistError;
using ferrule::request::IqError;

constexpr std::string_view kTarget = "ferrule::client::node_io";

/// Whether the client is stopping or recycling the connection itself, so
/// that failures are expected.
bool is_winding_down(const Client& client) { return client.expected_disconnect() || !client.is_running(); }

/// Stores the read-receipts setting when it changed, while `generation` is
/// still current, and writes the device record at once.
Task<void> persist_read_receipts(std::shared_ptr<Client> client, std::uint64_t generation, bool disabled) {
  const auto& persistence = client->persistence();
  if (!persistence || client->connection_generation() != generation) co_return;
  if (persistence->device_snapshot()->read_receipts_disabled == disabled) co_return;
  co_await persistence->modify_device(ferrule::ferrobase::store::device::SetReadReceiptsDisabled{disabled});
  const auto flushed = co_await persistence->flush();
  if (!flushed) {
    logger_for(kTarget)->warn("Background init: Failed to persist readreceipts privacy: {}",
                              flushed.error().debug_string());
  }
}

}  // namespace

Task<std::expected<std::vector<BlocklistEntry>, BlocklistError>> get_blocklist(std::shared_ptr<Client> client) {
  const auto log = logger_for("Blocking");
  log->debug("Fetching blocklist...");
  auto answer = co_await client->send_iq(client->generate_request_id(), ferrule::ferrobase::iq::blocklist::build_list_iq());
  if (!answer) co_return std::unexpected(BlocklistError::iq(std::move(answer.error())));
  auto items = ferrule::ferrobase::iq::blocklist::parse_items(**answer);
  const auto item_log = logger_for("blocklist");
  for (const auto& warning : items.warnings) item_log->warn("{}", warning);
  log->debug("Fetched {} blocked contacts", items.entries.size());
  co_return std::move(items.entries);
}

Task<std::expected<std::vector<PrivacySetting>, IqError>> fetch_privacy_settings(std::shared_ptr<Client> client) {
  logger_for("ferrule::client::iq_ops")->debug("Fetching privacy settings...");
  ORVO_CO_TRY(answer, co_await client->send_iq(client->generate_request_id(), build_privacy_request()));
  auto settings = parse_privacy_settings(*answer);
  if (!settings) co_return std::unexpected(IqError::parse_error(std::move(settings.error())));
  co_return std::move(*settings);
}

Task<void> send_background_init_queries(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
                                        std::uint64_t generation) {
  const auto log = logger_for(kTarget);
  if (client->connection_generation() != generation) {
    log->debug("Skipping background init queries: connection generation changed");
    co_return;
  }
  if (!client->is_connected()) {
    log->debug("Skipping background init queries: connection closed");
    co_return;
  }
  log->debug("Sending background initialization queries (Props, Blocklist, Privacy, Digest, Devices)...");

  auto& runtime = *client->runtime();
  auto join = detail::TaskJoin::create(runtime.executor(), 5);
  const auto props = join->start(runtime, fetch_props(client), "background props");
  const auto blocklist = join->start(runtime, get_blocklist(client), "background blocklist");
  const auto privacy = join->start(runtime, fetch_privacy_settings(client), "background privacy");
  const auto digest = join->start(runtime, services->validate_prekey_digest(client), "background digest");
  const auto devices = join->start(runtime, services->resync_own_devices(client), "background devices");
  if (co_await join->wait() != ferrule::ferrobase::runtime::WaitOutcome::Reached) co_return;  // this task was cancelled

  if (!is_winding_down(*client)) {
    if (!**props) log->warn("Background init: Failed to fetch props: {}", (*props)->error().debug_string());
    if (!**blocklist) log->warn("Background init: Failed to fetch blocklist: {}", (*blocklist)->error().debug());
    if (!**privacy) {
      log->warn("Background init: Failed to fetch privacy settings: {}", (*privacy)->error().debug_string());
    } else {
      co_await persist_read_receipts(client, generation, read_receipts_disabled(***privacy));
    }
    if (!**digest) log->warn("Background init: Failed to validate digest key: {}", (*digest)->error().chain_text());
    if (!**devices) accessors::log_presence_failure(*client, "sync own device list", (*devices)->error());
  }

  const auto pruned = co_await services->prune_expired_tc_tokens(client);
  if (!pruned && !is_winding_down(*client)) {
    log->warn("Background init: Failed to prune expired tc_tokens: {}", pruned.error().debug());
  }
}

}  // namespace ferrule::client::lifecycle
