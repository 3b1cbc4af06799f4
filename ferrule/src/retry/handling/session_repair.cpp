#include "ferrule/src/retry/handling/session_repair.h"

#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/retry/handling/retry_request.h"
#include "ferrule/src/retry/handling/retry_signal.h"
#include "ferrule/src/send/locks/signal_address_locks.h"

namespace ferrule::retry::handling {

namespace {

std::shared_ptr<spdlog::logger> repair_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

/// Stage 1 under the address lock; the reason to flush for, if any.
Task<std::optional<std::string>> repair_registration_and_base_key(ClientPtr client, ProtocolAddress address,
                                                                  std::string message_id, std::uint8_t count,
                                                                  std::shared_ptr<const Node> receipt) {
  const auto stores = retry_signal_stores(*client);
  const bool has_keys = ferrule::ferrobase::binary::child_by_tag(*receipt, "keys") != nullptr;
  const auto shown = redacted_address(address);
  if (!has_keys) {
    const auto received = registration_id_of(*receipt);
    if (received) {
      auto loading = load_session_quietly(stores, address);
      const auto record = co_await std::move(loading);
      if (record) {
        const auto stored = record->remote_registration_id();
        if (stored && *stored != 0 && *stored != *received) {
          repair_log()->info(
              "Registration ID mismatch for {} (stored: {}, received: {}). Deleting session since no key bundle "
              "provided.",
              shown, *stored, *received);
          auto deleting = delete_session(*client, address);
          co_await std::move(deleting);
          co_return std::string(kRegMismatchReason);
        }
      }
    }
  }
  auto loading = load_session_quietly(stores, address);
  const auto record = co_await std::move(loading);
  if (!record) co_return std::nullopt;
  auto base_key = record->alice_base_key();
  if (!base_key || base_key->empty() || count <= 1) co_return std::nullopt;
  const auto store = client->store();
  if (!store) {
    repair_log()->warn("Failed to check base key for {}: {}", shown, "no protocol store");
    co_return std::nullopt;
  }
  const std::string address_text(address.text());
  if (count == 2) {
    auto saving = store->save_base_key(address_text, message_id, std::move(*base_key));
    const auto saved = co_await std::move(saving);
    if (saved) {
      repair_log()->info("Saved base key for {} at retry #{} for collision detection", shown, count);
    } else {
      repair_log()->warn("Failed to save base key for {}: {}", shown, saved.error().message());
    }
    co_return std::nullopt;
  }
  auto checking = store->get_base_key(address_text, message_id, std::move(*base_key));
  const auto same = co_await std::move(checking);
  if (!same) {
    repair_log()->warn("Failed to check base key for {}: {}", shown, same.error().message());
    co_return std::nullopt;
  }
  auto forgetting = store->delete_base_key(address_text, message_id);
  static_cast<void>(co_await std::move(forgetting));
  if (!*same) {
    repair_log()->info("Base key changed for {} (msg {}) at retry #{} - session regenerated", shown, message_id,
                       count);
    co_return std::nullopt;
  }
  repair_log()->info(
      "Base key collision detected for {} (msg {}) at retry #{}. Session hasn't been regenerated. Forcing fresh "
      "session.",
      shown, message_id, count);
  auto deleting = delete_session(*client, address);
  co_await std::move(deleting);
  co_return std::string(kBaseKeyCollisionReason);
}

/// Stage 2's decision under the address lock: the reason to recreate, if any.
Task<std::optional<std::string>> recreation_reason(ClientPtr client, std::shared_ptr<RetryState> state,
                                                   ProtocolAddress address, Jid target, std::uint8_t count) {
  const auto stores = retry_signal_stores(*client);
  if (!stores) co_return std::nullopt;
  const auto now = state->clock()->now();
  auto asking = stores->contains_session(address);
  const auto has = co_await std::move(asking);
  const auto target_text = target.to_string();
  if (!has) {
    repair_log()->warn("should_recreate_session: has_session failed for {}: {} \u2014 skipping recreate",
                       redacted_address(address), has.error().message());
    co_return std::nullopt;
  }
  if (!*has) {
    state->record_recreation(target_text, now);
    co_return std::string(kNoSessionReason);
  }
  if (count < 2) co_return std::nullopt;
  const auto last = state->last_recreation(target_text);
  if (last && now > *last && now - *last < kRecreationInterval) co_return std::nullopt;
  if (last && now <= *last) co_return std::nullopt;
  state->record_recreation(target_text, now);
  co_return std::string(kStaleSessionReason);
}

}  // namespace

Task<void> check_pairwise_session(ClientPtr client, std::shared_ptr<RetryState> state, Jid target,
                                  std::string message_id, std::uint8_t count, std::shared_ptr<const Node> receipt) {
  if (!client || !state || !receipt) co_return;
  const auto address = retry_address(target);
  std::optional<std::string> reason;
  {
    auto locking = ferrule::send::locks::lock_address(*client, target);
    auto held = co_await std::move(locking);
    auto repairing = repair_registration_and_base_key(client, address, message_id, count, receipt);
    reason = co_await std::move(repairing);
  }
  if (reason) {
    auto flushing = client->persist_signal_state_logged(*reason);
    co_await std::move(flushing);
  }
  if (ferrule::ferrobase::binary::child_by_tag(*receipt, "keys") != nullptr) co_return;
  auto locking = ferrule::send::locks::lock_address(*client, target);
  auto held = co_await std::move(locking);
  auto deciding = recreation_reason(client, state, address, target, count);
  const auto recreate = co_await std::move(deciding);
  if (!recreate) co_return;
  repair_log()->info("Recreating session with {} for retry of {}: {}", ferrule::handlers::redacted_jid(target),
                     message_id, *recreate);
  auto deleting = delete_session(*client, address);
  co_await std::move(deleting);
  auto flushing = client->persist_signal_state_logged("should_recreate_session " + message_id);
  co_await std::move(flushing);
}

}  // namespace ferrule::retry::handling
