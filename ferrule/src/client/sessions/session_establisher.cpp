// session_establisher.cpp - ensure_sessions and the pre-key fetch that
// establishes missing sessions.
#include "ferrule/src/client/sessions/session_establisher.h"

#include <algorithm>
#include <optional>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/sessions/prekey_fetch.h"

namespace ferrule::client::sessions {
namespace {

namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::binary::LogJid;

constexpr std::string_view kLogTarget = "ferrule::client::sessions";
/// The server's code for devices it no longer knows.
constexpr std::uint16_t kUnregisteredDevice = 406;

std::shared_ptr<spdlog::logger> log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

/// The server's code behind a failed fetch, when the server answered.
std::optional<std::uint16_t> server_code(const SessionError& error) {
  const auto* iq = error.iq_error();
  if (iq == nullptr || iq->server_error() == nullptr) return std::nullopt;
  return iq->server_error()->code;
}

}  // namespace

SessionEstablisher::SessionEstablisher(std::shared_ptr<Client> client, SignalStores stores,
                                       std::shared_ptr<InflightSessions> registry, SessionHooks hooks)
    : client_(std::move(client)),
      stores_(stores),
      registry_(std::move(registry)),
      hooks_(std::move(hooks)),
      caches_(client_ ? client_->caches() : nullptr) {
  // Without caches: the client's own table of address locks (the one the
  // sends and the receive decryption share), or, without a client, a table
  // of the establisher's own.
  if (!caches_) {
    own_locks_.emplace(client_ ? client_->signal_address_locks()
                               : ferrule::cache::new_session_lock_table(ferrule::cache::kDefaultSessionLockCapacity));
  }
}

const ferrule::cache::SessionLockTable& SessionEstablisher::session_locks() const {
  return caches_ ? caches_->session_locks : *own_locks_;
}

Task<void> SessionEstablisher::invalidate_device_lists_for(const std::vector<Jid>& devices) {
  if (!hooks_.refresh_device_lists) co_return;
  std::vector<Jid> users;
  for (const auto& device : devices) {
    auto bare = device.to_bare();
    if (std::ranges::find(users, bare) == users.end()) users.push_back(std::move(bare));
  }
  co_await hooks_.refresh_device_lists(std::move(users));
}

Task<signal_protocol::storage::Result<void>> SessionEstablisher::build_session(const Jid& device,
                                                                              signal_protocol::PreKeyBundle bundle) {
  const auto address = signal_protocol::with_jid(device);
  auto lock = co_await ferrule::cache::lock_object(session_locks(), std::string(address.text()));
  bool replaced = false;
  {
    auto hold = co_await lock->lock();
    auto before = co_await stores_.identities.get_identity(address);
    const auto identity = bundle.identity_key;
    auto built = co_await signal_protocol::process_prekey_bundle(address, stores_.sessions, stores_.identities,
                                                                 std::move(bundle), stores_.random);
    if (!built) co_return built;
    replaced = before && before->has_value() && **before != identity;
  }
  // The contact's changed identity is handled after the lock is let go;
  // the build does not wait for it.
  if (replaced && hooks_.identity_changed) hooks_.identity_changed(device);
  co_return signal_protocol::storage::Result<void>{};
}

Task<std::expected<EstablishSummary, SessionError>> SessionEstablisher::establish_sessions(std::vector<Jid> devices) {
  EstablishSummary summary;
  if (devices.empty()) co_return summary;
  PrekeyChecks checks{.known_account_keys = hooks_.known_account_keys,
                      .check_device_identity = hooks_.check_device_identity};
  auto fetch = fetch_prekey_bundles(client_, devices, std::move(checks));
  auto parsed = co_await std::move(fetch);
  if (!parsed) {
    if (server_code(parsed.error()) == kUnregisteredDevice) {
      log()->debug(
          "Prekey fetch returned 406 for {} device(s); refreshing their device lists before failing the send",
          devices.size());
      co_await invalidate_device_lists_for(devices);
    }
    co_return std::unexpected(std::move(parsed.error()));
  }

  std::vector<Jid> unregistered;
  bool primary_unregistered = false;
  for (const auto& [device, code] : parsed->rejected) {
    if (code != kUnregisteredDevice) continue;
    unregistered.push_back(device);
    primary_unregistered = primary_unregistered || device.device == 0;
  }
  if (!unregistered.empty()) {
    log()->debug("prekey fetch rejected {} of {} device(s) as unregistered; refreshing their device lists",
                 unregistered.size(), devices.size());
    co_await invalidate_device_lists_for(unregistered);
    if (primary_unregistered) co_return std::unexpected(SessionError::primary_device_rejected(kUnregisteredDevice));
  }

  // Only devices that were asked for get a session: an answer cannot plant
  // sessions for devices nobody asked about.
  for (const auto& device : devices) {
    const auto found = parsed->bundles.find(device);
    if (found == parsed->bundles.end()) {
      ++summary.missing;
      if (device.device == 0) {
        log()->warn("Server did not return prekeys for primary phone {}", LogJid(device).to_string());
      } else {
        log()->debug("Server did not return prekeys for {}", LogJid(device).to_string());
      }
      continue;
    }
    auto bundle = std::move(found->second);
    parsed->bundles.erase(found);
    auto built = co_await build_session(device, std::move(bundle));
    if (built) {
      ++summary.succeeded;
      log()->debug("Successfully established session with {}", LogJid(device).to_string());
    } else {
      ++summary.failed;
      log()->warn("Failed to establish session with {}: {}", LogJid(device).to_string(), built.error().message());
    }
  }
  if (summary.missing > 0 || summary.failed > 0) {
    log()->debug("Session establishment: {} succeeded, {} missing prekeys, {} failed (of {} requested)",
                 summary.succeeded, summary.missing, summary.failed, devices.size());
  }
  // The new sessions live in the Signal cache only until this flush; the
  // call reports success only once they are durable.
  if (summary.succeeded > 0 && hooks_.persist_signal_state) {
    auto persisted = co_await hooks_.persist_signal_state();
    if (!persisted) co_return std::unexpected(SessionError::persist(std::move(persisted.error())));
  }
  co_return summary;
}

Task<std::expected<std::vector<Jid>, SessionError>> SessionEstablisher::ensure_round(std::vector<Jid> devices) {
  // 1. Devices the store answers for at once without waiting.
  std::vector<Jid> undecided;
  for (auto& device : devices) {
    const auto known = stores_.sessions.try_contains_session(signal_protocol::with_jid(device));
    if (known && known->has_value() && **known) continue;
    undecided.push_back(std::move(device));
  }
  if (undecided.empty()) co_return std::vector<Jid>{};

  // 2. Claim; nothing below holds the registry's lock.
  auto claim = registry_->claim(undecided);
  auto waits = claim.take_waits();

  // 3. Check each claimed device; a failed check abandons its claim.
  std::vector<Jid> without_session;
  std::vector<Jid> with_session;
  const auto claimed = claim.claimed();
  for (const auto& held : claimed) {
    auto has = co_await stores_.sessions.contains_session(signal_protocol::with_jid(held.device));
    if (!has) {
      log()->warn("Failed to check session for {}: {}", LogJid(held.device).to_string(), has.error().message());
      continue;
    }
    (*has ? with_session : without_session).push_back(held.device);
  }
  claim.complete(with_session);

  // 4. Establish in chunks; a failure ends the round and (through the
  // claim's destruction) abandons what is left, so waiters retry it. A
  // chunk's devices are completed whatever their own outcome.
  for (std::size_t start = 0; start < without_session.size(); start += kEstablishChunk) {
    const auto end = std::min(without_session.size(), start + kEstablishChunk);
    std::vector<Jid> chunk(without_session.begin() + static_cast<std::ptrdiff_t>(start),
                           without_session.begin() + static_cast<std::ptrdiff_t>(end));
    auto established = co_await establish_sessions(chunk);
    if (!established) co_return std::unexpected(std::move(established.error()));
    claim.complete(chunk);
  }
  claim.abandon_all();

  // 5. Wait for the devices other callers hold.
  co_return co_await wait_for_inflight_sessions(std::move(waits));
}

Task<std::expected<void, SessionError>> SessionEstablisher::ensure_sessions(std::vector<Jid> devices) {
  std::size_t attempt = 0;
  while (true) {
    ++attempt;
    ORVO_CO_TRY(abandoned, co_await ensure_round(std::move(devices)));
    if (abandoned.empty()) co_return std::expected<void, SessionError>{};
    if (hooks_.persist_signal_state) {
      auto persisted = co_await hooks_.persist_signal_state();
      if (!persisted) co_return std::unexpected(SessionError::persist(std::move(persisted.error())));
    }
    if (attempt >= kEnsureAttempts) co_return std::unexpected(SessionError::abandoned(abandoned.size(), kEnsureAttempts));
    devices = std::move(abandoned);
  }
}

Task<std::expected<void, SessionError>> SessionEstablisher::ensure_sessions_for_send(std::vector<Jid> devices) {
  if (devices.empty()) co_return std::expected<void, SessionError>{};
  if (client_) {
    auto waited = client_->wait_for_offline_sync();
    co_await std::move(waited);
  }
  co_return co_await ensure_sessions(std::move(devices));
}

}  // namespace ferrule::client::sessions
