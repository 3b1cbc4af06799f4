// upkeep_tasks.cpp - the expiry pass, the daily upkeep, the store
// maintenance, their starters and the time-based schedule of the ticks.
#include "ferrule/src/client/upkeep/upkeep_tasks.h"

#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::upkeep {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::history_sync::MsgSecretPolicy;

namespace {

std::shared_ptr<spdlog::logger> log() {
  return support::logger_for("Client/Keepalive");
}

std::int64_t wall_seconds(const Client& client) {
  const auto since_epoch = client.clock()->system_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() / 1000;
}

/// Whether a background failure deserves a warning now.
bool warn_allowed(const Client& client) {
  return client.is_running() && !client.expected_disconnect();
}

Task<void> sweep_caches(std::shared_ptr<Client> client) {
  for (const auto& sweep : client->upkeep_hooks().cache_sweeps) {
    if (sweep) sweep();
  }
  co_return;
}

}  // namespace

std::int64_t saturating_cutoff(std::int64_t now, std::int64_t age) noexcept {
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now, age, &cutoff)) {
    return age > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return cutoff;
}

Task<void> expire_store_rows(std::shared_ptr<Client> client, bool include_pending_inbound) {
  auto store = client->store();
  if (!store) co_return;
  const auto now = wall_seconds(*client);

  if (const auto retention = client->sent_message_retention(); retention != 0) {
    const auto age = retention > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(retention);
    const auto deleted = co_await store->delete_expired_sent_messages(saturating_cutoff(now, age));
    if (!deleted) log()->warn("Sent message cleanup error: {}", deleted.error().message());
  }

  // Pending inbound messages are kept whatever their age (see the header);
  // the flag only tells the start-up pass from the periodic ones.
  static_cast<void>(include_pending_inbound);

  const auto base_keys = co_await store->delete_expired_base_keys(saturating_cutoff(now, kBaseKeyAge));
  if (!base_keys) log()->warn("Base key cleanup error: {}", base_keys.error().message());

  if (client->msg_secret_policy() != MsgSecretPolicy::Full) {
    const auto pruned = co_await store->delete_expired_msg_secrets(now);
    if (!pruned) {
      log()->warn("msg_secrets cleanup error: {}", pruned.error().message());
    } else if (*pruned > 0) {
      log()->debug("Pruned {} expired msg_secrets", *pruned);
    }
  }
}

Task<void> daily_upkeep(std::shared_ptr<Client> client, std::uint64_t generation) {
  const auto& hooks = client->upkeep_hooks();
  if (client->connection_generation() == generation && hooks.rotate_signed_pre_key) {
    const auto rotated = co_await hooks.rotate_signed_pre_key(client);
    if (!rotated && warn_allowed(*client)) {
      log()->warn("Signed pre-key rotation check failed: {}", rotated.error().message());
    }
  }
  if (hooks.prune_tc_tokens) {
    const auto pruned = co_await hooks.prune_tc_tokens(client);
    if (!pruned && warn_allowed(*client)) {
      log()->warn("Failed to prune expired tc_tokens: {}", pruned.error().message());
    }
  }
}

Task<void> store_maintenance_task(std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store) {
  const auto done = co_await store->maintenance();
  if (!done) log()->warn("Storage maintenance error: {}", done.error().message());
}

void spawn_expiry_pass(const std::shared_ptr<Client>& client, bool include_pending_inbound) {
  client->runtime()->spawn(expire_store_rows(client, include_pending_inbound), "store expiry pass");
}

void spawn_cache_sweep(const std::shared_ptr<Client>& client) {
  client->runtime()->spawn(sweep_caches(client), "cache sweep");
}

void spawn_daily_upkeep(const std::shared_ptr<Client>& client) {
  client->runtime()->spawn(daily_upkeep(client, client->connection_generation()), "daily upkeep");
}

void spawn_store_maintenance(const std::shared_ptr<Client>& client) {
  if (auto store = client->store())
    client->runtime()->spawn(store_maintenance_task(std::move(store)), "store maintenance");
}

DueTasks start_due_tasks(const std::shared_ptr<Client>& client) {
  auto& schedule = client->upkeep_schedule();
  const auto now = client->clock()->now();
  DueTasks started;
  if (schedule.claim_if_due(UpkeepTask::ExpiryAndSweep, now, kExpiryInterval)) {
    spawn_expiry_pass(client, /*include_pending_inbound=*/true);
    spawn_cache_sweep(client);
    started.expiry_and_sweep = true;
  }
  if (schedule.claim_if_due(UpkeepTask::Daily, now, kDailyUpkeepInterval)) {
    spawn_daily_upkeep(client);
    started.daily = true;
  }
  if (schedule.claim_if_due(UpkeepTask::Maintenance, now, kMaintenanceInterval)) {
    spawn_store_maintenance(client);
    started.maintenance = true;
  }
  return started;
}

}  // namespace ferrule::client::upkeep
