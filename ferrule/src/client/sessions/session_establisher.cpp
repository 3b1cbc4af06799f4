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
#include "ferrule/src/client/sessions/prekey_fetch.h"

namespace ferrule::client::sessions {
namespace {

namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::binary::LogJid;

constexpr std::string_view kLogTarget = "ferrule::client::sessions";
constexpr std::uint16_t kRefusedForSend = 406;

std::shared_ptr<spdlog::logger> log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

/// The distinct bare users of `devices`, in order of first occurrence.
std::vector<Jid> distinct_users(const std::vector<std::pair<Jid, std::uint16_t>>& devices) {
  std::vector<Jid> users;
  for (const auto& [device, code] : devices) {
    auto bare = device.to_bare();
    if (std::ranges::find(users, bare) == users.end()) users.push_back(std::move(bare));
  }
  return users;
}

}  // namespace

SessionEstablisher::SessionEstablisher(std::shared_ptr<Client> client, SignalStores stores,
                                       std::shared_ptr<InflightSessions> registry, SessionHooks hooks)
    : client_(std::move(client)), stores_(stores), registry_(std::move(registry)), hooks_(std::move(hooks)) {}

Task<std::expected<EstablishSummary, SessionError>> SessionEstablisher::establish_sessions(std::vector<Jid> devices) {
  EstablishSummary summary;
  if (devices.empty()) co_return summary;
  PrekeyChecks checks{.known_account_keys = hooks_.known_account_keys,
                      .check_device_identity = hooks_.check_device_identity};
  auto fetch = fetch_prekey_bundles(client_, devices, std::move(checks));
  auto parsed = co_await std::move(fetch);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));

  // Only devices that were asked for get a session: an answer cannot plant
  // sessions for devices nobody asked about.
  for (const auto& device : devices) {
    const auto found = parsed->bundles.find(device);
    if (found == parsed->bundles.end()) {
      ++summary.missing;
      if (device.device == 0) {
        log()->warn("Server did not return prekeys for primary phone {}", LogJid(device).to_string());
      } else {
        log()->warn("Server did not return prekeys for {}", LogJid(device).to_string());
      }
      continue;
    }
    auto built = co_await signal_protocol::process_prekey_bundle(signal_protocol::with_jid(device), stores_.sessions,
                                                                 stores_.identities, found->second, stores_.random);
    if (built) {
      ++summary.succeeded;
      log()->debug("Successfully established session with {}", LogJid(device).to_string());
    } else {
      ++summary.failed;
      log()->warn("Failed to establish session with {}: {}", LogJid(device).to_string(), built.error().message());
    }
  }

  if (!parsed->rejected.empty()) {
    const auto refused_for_send = static_cast<std::size_t>(std::ranges::count_if(
        parsed->rejected, [](const auto& rejected) { return rejected.second == kRefusedForSend; }));
    if (refused_for_send > 0) {
      log()->warn("Prekey fetch returned 406 for {} device(s); refreshing their device lists before failing the send",
                  refused_for_send);
    } else {
      log()->info("prekey fetch rejected {} of {} device(s) as unregistered; refreshing their device lists",
                  parsed->rejected.size(), devices.size());
    }
    if (hooks_.refresh_device_lists) co_await hooks_.refresh_device_lists(distinct_users(parsed->rejected));
    if (refused_for_send > 0) co_return std::unexpected(SessionError::devices_rejected(refused_for_send));
  }
  log()->info("Session establishment: {} succeeded, {} missing prekeys, {} failed (of {} requested)",
              summary.succeeded, summary.missing, summary.failed, devices.size());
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
      log()->warn("Failed to check session for {}: {}", held.address, has.error().message());
      continue;
    }
    (*has ? with_session : without_session).push_back(held.device);
  }
  claim.complete(with_session);

  // 4. Establish in chunks; a failure ends the call and (through the
  // claim's destruction) abandons what is left, so waiters retry it.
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

}  // namespace ferrule::client::sessions
