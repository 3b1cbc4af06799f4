// lid_pn_migration.cpp - persisting a learned pair and moving the state kept
// under a phone number (stored device list, Signal sessions and identities)
// to its LID.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

namespace ferrule::client::lid_pn {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;

constexpr std::string_view kLidPnTarget = "ferrule::client::lid_pn";
constexpr std::string_view kRegistryTarget = "ferrule::client::device_registry";

std::string address_text(const Jid& jid, std::uint16_t device) {
  return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(jid.with_device(device)).text());
}

Jid bare(std::string_view user, JidServer server) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  return jid;
}

std::vector<std::string> both_users(const std::string& phone, const std::string& lid) {
  std::vector<std::string> users;
  users.push_back(phone);
  users.push_back(lid);
  return users;
}

/// People in log lines: the same "id#" pseudonym the handlers write.
std::string redacted(std::string_view value) {
  return fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(value));
}

bool changed_anything(const SignalMigrationCounts& c) noexcept {
  return c.sessions_moved != 0 || c.identities_moved != 0 || c.pn_identities_removed != 0 ||
         c.pn_sessions_dropped != 0;
}

}  // namespace

Task<std::expected<void, LidPnError>> LidPnMapping::persist_and_migrate(LidPnEntry entry, bool migrate) {
  const std::string lid = *entry.lid;
  const std::string phone = *entry.phone_number;
  {
    // Row writes are serialised and each checks that its pair is still the
    // LID's current one: a slower write of an older pair never lands after
    // the newer pair's row.
    auto hold = co_await persist_lock_.lock();
    const auto current = co_await ferrule::cache::lid_pn_cache::entry_for_lid(*deps_.pairs, lid);
    if (current && (*current->phone_number != phone || current->created_at > entry.created_at)) {
      ferrule::ferrobase::support::logger_for(kLidPnTarget)
          ->debug("Not persisting {} -> {}: the LID now maps to {}", redacted(phone), redacted(lid),
                  redacted(*current->phone_number));
      co_return std::expected<void, LidPnError>{};
    }
    LidPnMappingEntry row{lid, phone, entry.created_at,
                          std::string(ferrule::cache::to_text(entry.learning_source)), entry.created_at};
    auto written = co_await deps_.store->put_lid_mapping(std::move(row));
    if (!written) co_return std::unexpected(LidPnError::persist(std::move(written.error())));
    co_await deps_.pairs->mark_persisted(phone, entry.lid);
  }
  if (!migrate) co_return std::expected<void, LidPnError>{};
  co_await migrate_device_registry(phone, lid);
  (void)co_await migrate_signal_state(phone, lid);
  co_return std::expected<void, LidPnError>{};
}

Task<void> LidPnMapping::migrate_device_registry(std::string phone, std::string lid) {
  const auto log = ferrule::ferrobase::support::logger_for(kRegistryTarget);
  auto& store = *deps_.store;
  auto& topology = *deps_.topology;
  auto hold = co_await topology.lock();

  auto stored = co_await store.get_device_list(phone);
  if (!stored) {
    log->warn("Failed to check for PN device registry entry: {}", stored.error().message());
    co_return;
  }
  if (!*stored) co_return;
  auto record = std::move(**stored);
  log->info("Migrating device registry entry from PN {} to LID {} ({} devices)", redacted(phone), redacted(lid),
            record.devices.size());

  // A list the LID already has came from an answer about the LID itself; an
  // older phone-number list must not replace it.
  auto lid_list = co_await store.get_device_list(lid);
  const bool lid_is_newer = lid_list && *lid_list && (*lid_list)->timestamp >= record.timestamp;
  if (lid_is_newer) {
    topology.journal().record(both_users(phone, lid));
  } else {
    record.user = lid;
    auto written = co_await store.put_device_list(record);
    if (!written) {
      topology.journal().record(both_users(phone, lid));
      log->warn("Failed to migrate device registry to LID: {}", written.error().message());
      co_return;
    }
    std::vector<std::pair<std::string, device_topology::SharedDeviceList>> lists;
    lists.emplace_back(lid, std::make_shared<const device_topology::DeviceList>(std::move(record)));
    co_await topology.store_many(std::move(lists), both_users(phone, lid));
  }
  co_await topology.drop(phone);
  auto deleted = co_await store.delete_device_list(phone);
  if (!deleted) log->warn("Failed to delete PN-keyed device row during LID migration: {}", deleted.error().message());
  co_await topology.drop(phone);
}

Task<bool> LidPnMapping::migrate_signal_state(std::string phone, std::string lid) {
  auto& cache = *deps_.signal_cache;
  const auto known = co_await cache.knows_user(*deps_.store, phone);
  if (known && !*known) co_return false;

  const auto user_pass = co_await migrate_signal_address(bare(phone, JidServer::Pn), bare(lid, JidServer::Lid));
  const auto hosted_pass =
      co_await migrate_signal_address(bare(phone, JidServer::Hosted), bare(lid, JidServer::HostedLid));
  const bool moved = user_pass.sessions_moved != 0 || hosted_pass.sessions_moved != 0;
  if (!changed_anything(user_pass) && !changed_anything(hosted_pass)) {
    const bool left_over = co_await cache.has_unflushed_for_user(phone);
    if (!left_over) co_return moved;
  }
  auto flushed = co_await cache.flush(*deps_.store);
  if (!flushed) {
    ferrule::ferrobase::support::logger_for(kLidPnTarget)
        ->warn("Failed to flush signal cache after migration: {}", flushed.error().message());
  }
  co_return moved;
}

Task<SignalMigrationCounts> LidPnMapping::migrate_signal_address(Jid phone, Jid lid) {
  const auto log = ferrule::ferrobase::support::logger_for(kLidPnTarget);
  auto& cache = *deps_.signal_cache;
  auto& store = *deps_.store;
  SignalMigrationCounts counts;

  for (std::uint16_t device = 0; device < kMigratedDevices; ++device) {
    const std::string pn_address = address_text(phone, device);
    const std::string lid_address = address_text(lid, device);
    // Both addresses locked, in text order, so a send or receive on either
    // never sees the device half moved.
    const auto& first = std::min(pn_address, lid_address);
    const auto& second = std::max(pn_address, lid_address);
    auto first_hold = co_await ferrule::cache::lock_entry(deps_.session_locks, first);
    auto second_hold = co_await ferrule::cache::lock_entry(deps_.session_locks, second);

    auto grant = co_await cache.checkout_session(store, pn_address);
    if (!grant) {
      log->warn("Skipping session migration for {}: {}", redacted(pn_address), grant.error().message());
      ++counts.session_failures;
      continue;
    }
    const bool pn_has_session = grant->record.has_value();
    if (pn_has_session) ++counts.sessions_found;

    // Everything this device's decision depends on is read before anything
    // changes, so a failed read leaves the device exactly as it was.
    auto lid_has_session = co_await cache.contains_session(store, lid_address);
    if (!lid_has_session) {
      (void)cache.put_back(pn_address, std::move(grant->record), grant->token);
      log->warn("Skipping session migration for {}: {}", redacted(pn_address), lid_has_session.error().message());
      ++counts.session_failures;
      continue;
    }
    auto pn_identity = co_await cache.get_identity(store, pn_address);
    if (!pn_identity) {
      (void)cache.put_back(pn_address, std::move(grant->record), grant->token);
      log->warn("Skipping identity migration for {}: {}", redacted(pn_address), pn_identity.error().message());
      ++counts.identity_failures;
      continue;
    }
    auto lid_identity = co_await cache.get_identity(store, lid_address);
    if (!lid_identity) {
      (void)cache.put_back(pn_address, std::move(grant->record), grant->token);
      log->warn("Skipping identity migration {} -> {}: failed to read LID identity: {}", redacted(pn_address),
                redacted(lid_address),
                lid_identity.error().message());
      ++counts.identity_failures;
      continue;
    }

    if (pn_has_session && *lid_has_session) {
      // The LID session is the live one: it stays with the LID identity it
      // was built against, and the phone number's pair goes.
      co_await cache.delete_session(pn_address);
      ++counts.pn_sessions_dropped;
      log->info("Kept live session {}; dropped {}", redacted(lid_address), redacted(pn_address));
      if (*pn_identity) {
        co_await cache.delete_identity(pn_address);
        ++counts.pn_identities_removed;
      }
      continue;
    }
    if (pn_has_session) {
      // The session moves together with the identity it was built against.
      co_await cache.put_session(lid_address, std::move(*grant->record));
      co_await cache.delete_session(pn_address);
      ++counts.sessions_moved;
      log->info("Migrated session {} -> {}", redacted(pn_address), redacted(lid_address));
      if (*pn_identity) {
        co_await cache.put_identity(lid_address, *pn_identity->value());
        co_await cache.delete_identity(pn_address);
        ++counts.identities_moved;
        log->info("Migrated identity {} -> {}", redacted(pn_address), redacted(lid_address));
      }
      continue;
    }
    (void)cache.put_back(pn_address, std::nullopt, grant->token);
    if (!*pn_identity) continue;
    if (*lid_identity || *lid_has_session) {
      co_await cache.delete_identity(pn_address);
      ++counts.pn_identities_removed;
      continue;
    }
    co_await cache.put_identity(lid_address, *pn_identity->value());
    co_await cache.delete_identity(pn_address);
    ++counts.identities_moved;
    log->info("Migrated identity {} -> {}", redacted(pn_address), redacted(lid_address));
  }
  co_return counts;
}

}  // namespace ferrule::client::lid_pn
