#include "ferrule/src/pdo/operations/snapshot_recovery.h"

#include <array>
#include <chrono>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/appstate/app_state_error.h"
#include "ferrule/ferrobase/src/history_sync/recovery_payload.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/pdo/operations/pdo_request.h"

namespace ferrule::pdo::operations {

namespace {

using ferrule::ferrobase::history_sync::RecoveryPayloadResult;

const auto& pdo_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kPdoLogTarget);
  return logger;
}
const auto& app_state_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("Client/AppState");
  return logger;
}

struct CollectionRow {
  Collection collection;
  std::string_view name;
  std::string_view label;
};
constexpr std::array<CollectionRow, 5> kCollections{{
    {Collection::CriticalBlock, "critical_block", "CriticalBlock"},
    {Collection::CriticalUnblockLow, "critical_unblock_low", "CriticalUnblockLow"},
    {Collection::RegularLow, "regular_low", "RegularLow"},
    {Collection::RegularHigh, "regular_high", "RegularHigh"},
    {Collection::Regular, "regular", "Regular"},
}};

Task<bool> recovery_off(const ferrule::client::Client& client) {
  const auto& props = client.ab_props();
  if (!props) co_return false;
  auto reading = props->get_text(ferrule::ferrobase::store::ab_props::keys::kPeerSnapshotRecovery);
  const auto value = co_await std::move(reading);
  co_return recovery_switched_off(value);
}

std::int64_t now_unix_seconds(const ferrule::client::Client& client) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(client.clock()->system_now().time_since_epoch()).count();
  return millis < 0 ? 0 : millis / 1000;
}

}  // namespace

std::optional<Collection> collection_from_name(std::string_view name) noexcept {
  for (const auto& row : kCollections) {
    if (row.name == name) return row.collection;
  }
  return std::nullopt;
}

std::string_view collection_name(Collection collection) noexcept {
  return kCollections.at(static_cast<std::size_t>(collection)).name;
}

std::string_view collection_label(Collection collection) noexcept {
  return kCollections.at(static_cast<std::size_t>(collection)).label;
}

bool recovery_switched_off(const std::optional<std::string>& value) noexcept {
  if (!value) return false;
  if (*value == "0") return true;
  constexpr std::string_view kFalse = "false";
  if (value->size() != kFalse.size()) return false;
  for (std::size_t i = 0; i < kFalse.size(); ++i) {
    const char c = (*value)[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kFalse[i]) return false;
  }
  return true;
}

Task<void> ask_primary_for_snapshot(ferrule::pdo::ClientPtr client, const GeneralError& failure,
                                    Collection collection) {
  using Kind = ferrule::ferrobase::appstate::AppStateError::Kind;
  const auto* app_state = failure.find<ferrule::ferrobase::appstate::AppStateError>();
  if (app_state == nullptr || (app_state->kind() != Kind::SnapshotMACMismatch &&
                               app_state->kind() != Kind::SnapshotMACMissing)) {
    co_return;
  }
  const auto label = collection_label(collection);
  if (collection == Collection::CriticalBlock) {
    app_state_log()->warn("Not asking the primary to rebuild {}: the block list is not recovered this way", label);
    co_return;
  }
  if (!client) {
    app_state_log()->warn("Could not ask the primary to rebuild {}: the client is going away", label);
    co_return;
  }
  auto checking = recovery_off(*client);
  if (co_await std::move(checking)) {
    app_state_log()->warn("Not asking the primary to rebuild {}: the account has peer snapshot recovery turned off",
                          label);
    co_return;
  }
  app_state_log()->info("Asking the primary device to send back {}: its snapshot did not validate here", label);
  auto asking = recover_app_state_snapshot(std::move(client), std::string(collection_name(collection)));
  auto asked = co_await std::move(asking);
  if (!asked) app_state_log()->warn("Could not ask the primary to rebuild {}: {}", label, asked.error().chain_text());
}

Task<std::expected<std::optional<std::string>, GeneralError>> recover_app_state_snapshot(
    ferrule::pdo::ClientPtr client, std::string name) {
  // 7. The collection.
  const auto collection = collection_from_name(name);
  if (collection == Collection::CriticalBlock) {
    co_return std::unexpected(GeneralError::msg("the block list is not recovered from the primary"));
  }
  if (!collection) co_return std::unexpected(GeneralError::msg(name + " is not an app-state collection this client knows"));
  // 8. The switch, read again.
  auto checking = recovery_off(*client);
  if (co_await std::move(checking)) {
    co_return std::unexpected(GeneralError::msg("the account has peer snapshot recovery turned off"));
  }
  const auto state = PdoState::installed(*client);
  if (!state) co_return std::unexpected(GeneralError::msg("peer data operations are not available in this client"));
  // 9. The primary.
  auto primary = primary_jid(*client);
  if (!primary) co_return std::unexpected(std::move(primary).error());
  // 10. The request.
  ferrule::ferroschema::PeerDataOperationRequestMessage record;
  record.set_peer_data_operation_request_type(
      ferrule::ferroschema::PeerDataOperationRequestMessage::COMPANION_SYNCD_SNAPSHOT_FATAL_RECOVERY);
  auto* request = record.mutable_syncd_collection_fatal_recovery_request();
  request->set_collection_name(name);
  request->set_timestamp(now_unix_seconds(*client));
  auto message = wrap_request(std::move(record));
  // 11./12. The session with the primary.
  pdo_log()->info("Asking {} to send back the {} collection after a snapshot we could not validate",
                  ferrule::handlers::redacted_jid(*primary), name);
  auto ensuring = ensure_primary_session(client, *primary);
  if (auto ensured = co_await std::move(ensuring); !ensured) co_return std::unexpected(std::move(ensured).error());
  // 13. The request id.
  std::string id = request_id_now(*client);
  // 14. Register unless an ask is outstanding.
  auto beginning = state->asks().begin(name);
  if (!co_await std::move(beginning)) {
    pdo_log()->debug("A recovery for {} is already outstanding; not asking again", name);
    co_return std::optional<std::string>{};
  }
  // 15. The request id, so that the answer can claim the ask.
  auto naming = state->asks().set_request_id(name, id);
  co_await std::move(naming);
  // 16. The send; a failed one ends the ask.
  auto sending = send_to_primary(client, *primary, std::move(message), id);
  if (auto sent = co_await std::move(sending); !sent) {
    auto taking = state->asks().take(id);
    static_cast<void>(co_await std::move(taking));
    co_return std::unexpected(std::move(sent).error());
  }
  co_return std::optional<std::string>(std::move(id));
}

Task<void> answer_snapshot_recovery(ferrule::ferrobase::binary::Bytes bytes, bool compressed, std::string request_id,
                                    std::string name, ferrule::pdo::ClientPtr client, std::uint64_t generation) {
  const auto state = PdoState::installed(*client);
  if (!state) co_return;
  // 17. Decompress and decode on the blocking pool.
  auto [reply, answer] = ferrule::ferrobase::runtime::make_one_shot<RecoveryPayloadResult>(client->runtime()->executor());
  client->runtime()->submit_blocking(
      [job = ferrule::ferrobase::history_sync::RecoveryPayloadJob{std::move(bytes), compressed, std::move(reply)}]() mutable {
        ferrule::ferrobase::history_sync::decode_recovery_payload(std::move(job));
      });
  auto waiting = answer.wait();
  static_cast<void>(co_await std::move(waiting));
  auto result = answer.take();
  // 18. No result: the job died or the pool is shutting down.
  if (!result) {
    pdo_log()->warn("Snapshot recovery for {}: blocking task failed to complete (closure panic or runtime shutdown)",
                    name);
    co_return;
  }
  // 19. The job's error ends the ask.
  if (!*result) {
    auto taking = state->asks().take(request_id);
    const auto taken = co_await std::move(taking);
    if (taken) {
      pdo_log()->warn("Snapshot recovery response for {} {}; the collection may be asked for again", *taken,
                      result->error());
    } else {
      pdo_log()->warn("Snapshot recovery response {}", result->error());
    }
    co_return;
  }
  ferrule::pdo::SharedRecovery record(std::move(**result));
  // 20. It must be the collection asked for.
  if (!record->has_collection_name() || record->collection_name() != name) {
    auto taking = state->asks().take(request_id);
    static_cast<void>(co_await std::move(taking));
    pdo_log()->warn("Snapshot recovery answering the ask for {} names {}; refusing it", name,
                    record->has_collection_name() ? record->collection_name() : std::string("nothing"));
    co_return;
  }
  // 21. On the connection the answer arrived on.
  if (client->connection_generation() != generation) {
    auto taking = state->asks().take(request_id);
    static_cast<void>(co_await std::move(taking));
    pdo_log()->debug("Dropping the {} recovery: the connection it belongs to is gone", name);
    co_return;
  }
  // 22. The app-state engine applies it and settles the ask.
  if (!state->services().apply_snapshot_recovery) {
    auto taking = state->asks().take(request_id);
    static_cast<void>(co_await std::move(taking));
    pdo_log()->warn("Snapshot recovery for {} arrived, but this client cannot apply a returned collection; it may be "
                    "asked for again",
                    name);
    co_return;
  }
  auto applying = state->services().apply_snapshot_recovery(client, std::move(record), name, std::move(request_id),
                                                            client->connection_generation());
  co_await std::move(applying);
}

}  // namespace ferrule::pdo::operations
