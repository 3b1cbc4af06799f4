#include "ferrule/src/client/lifecycle/fetch_props.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_text.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/iq_ops/props_response.h"
#include "ferrule/src/client/lifecycle/server_requests.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::lifecycle {
namespace {

using ferrule::ferrobase::store::ab_props::AnswerKind;
using ferrule::ferrobase::store::ab_props::PropertyMap;
using ferrule::ferrobase::support::logger_for;
using ferrule::request::IqError;

constexpr std::string_view kIqOpsTarget = "ferrule::client::iq_ops";

/// Whether the account's one-to-one chats have moved to the LID, as the
/// properties say.
bool lid_migration_on(const PropertyMap& properties) {
  const auto found = properties.find(ferrule::ferrobase::store::ab_props::keys::kLidOneOnOneMigrationEnabled.code);
  return found != properties.end() && ferrule::ferrobase::store::ab_props::flag_from_text(found->second);
}

std::string debug_hash(const std::optional<std::string>& hash) {
  return hash ? fmt::format("Some(\"{}\")", *hash) : std::string("None");
}

}  // namespace

ferrule::ferrobase::support::Task<std::expected<void, IqError>> fetch_props(std::shared_ptr<Client> client) {
  const auto& props = client->ab_props();
  const auto& persistence = client->persistence();
  if (!client->ab_props_fetch_enabled() || !props || !persistence) {
    logger_for("ferrule::client::node_io")
        ->debug("AB props fetch disabled by the client; flags stay at their registry defaults");
    co_return std::expected<void, IqError>{};
  }
  const auto log = logger_for(kIqOpsTarget);
  const std::uint64_t request_generation = client->connection_generation();
  std::optional<std::string> hash = persistence->device_snapshot()->props_hash;
  if (hash && props->has_full_snapshot()) {
    log->debug("Fetching props with hash for delta update...");
  } else {
    log->debug("Fetching props (full)...");
    hash.reset();
  }

  // The answer is read where the frame reader hands it over, one node at
  // a time, by the handler registered with the request.
  auto query = build_props_request(std::move(hash), std::nullopt);
  auto [sender, receiver] =
      ferrule::ferrobase::runtime::make_one_shot<iq_ops::PropsOutcome>(client->runtime()->executor());
  auto sending =
      client->send_streamed_info_query(std::move(query), iq_ops::props_response_handler(std::nullopt, std::move(sender)));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent).error());
  auto outcome = receiver.take();
  if (!outcome) co_return std::unexpected(IqError::internal_channel_closed());
  if (!*outcome) co_return std::unexpected(std::move(*outcome).error());
  auto answer = props_answer_from(std::move(**outcome));
  if (answer.skipped > 0) log->warn("Props answer: left out {} unreadable or oversized entries", answer.skipped);
  if (answer.delta_update) {
    log->debug("Props delta update received ({} changed props)", answer.properties.size());
  } else {
    log->debug("Props full update received ({} props, hash={})", answer.properties.size(), debug_hash(answer.hash));
  }

  const auto kind = answer.delta_update ? AnswerKind::Delta : AnswerKind::Full;
  const auto applied = co_await props->apply_answer(request_generation, std::move(answer.properties), kind);
  if (!applied) {
    log->debug("Discarding stale props response from connection generation {}", request_generation);
    co_return std::expected<void, IqError>{};
  }

  if (lid_migration_on(*applied) && !persistence->device_snapshot()->lid_migrated) {
    logger_for("ferrule::client::lid_pn")->info("Account is 1:1-LID-migrated (ab prop observation)");
    co_await persistence->modify_device(ferrule::ferrobase::store::device::SetLidMigrated{true});
  }
  if (answer.hash) {
    // A named command: GCC 12 copies a temporary with a string inside a
    // co_await operand bytewise, leaving the record's text dangling.
    ferrule::ferrobase::store::device::DeviceCommand set_hash =
        ferrule::ferrobase::store::device::SetPropsHash{std::move(answer.hash)};
    co_await persistence->modify_device(std::move(set_hash));
  }
  co_return std::expected<void, IqError>{};
}

}  // namespace ferrule::client::lifecycle
