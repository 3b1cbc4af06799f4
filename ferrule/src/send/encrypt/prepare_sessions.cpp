// prepare_sessions.cpp - the session plan of a send: LID-first session
// look-ups, one batch prefetch, one pre-key fetch and the establishment
// tasks.
#include "ferrule/src/send/encrypt/session_plan.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/jid_fmt.h"
#include "ferrule/ferrobase/libsignal/core/address_redaction.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::send::encrypt {
namespace {

namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;
using ferrule::ferrobase::runtime::make_one_shot;
using ferrule::ferrobase::runtime::OneShotReceiver;

constexpr std::uint16_t kUnregisteredCode = 406;

std::shared_ptr<spdlog::logger> plan_log() { return ferrule::ferrobase::support::logger_for(kEncryptLogTarget); }

std::string log_jid(const Jid& jid) { return LogJid(jid).to_string(); }

/// The alternate of every device (none where there is none).
Task<std::vector<std::optional<Jid>>> alternates_for(const std::optional<std::vector<Jid>>& given,
                                                     EncryptResolver& resolver, const std::vector<Jid>& devices) {
  std::vector<std::optional<Jid>> out(devices.size());
  const bool use_given = given && given->size() == devices.size();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (use_given) {
      if (!signal_protocol::jid_equal((*given)[i], devices[i])) out[i] = (*given)[i];
      continue;
    }
    if (devices[i].server != JidServer::Pn) continue;
    auto lookup = resolver.lid_for_phone(std::string(devices[i].user.view()));
    auto lid = co_await std::move(lookup);
    if (!lid) continue;
    Jid alternate = Jid::with_user_server(*lid, JidServer::Lid);
    alternate.device = devices[i].device;
    out[i] = std::move(alternate);
  }
  co_return out;
}

Task<std::expected<bool, GeneralError>> has_session(signal_storage::SessionRecordStore& sessions,
                                                    const ProtocolAddress& address) {
  auto lookup = signal_storage::resolve_contains_session(sessions, address);
  auto found = co_await std::move(lookup);
  if (!found) co_return std::unexpected(GeneralError::from(std::move(found).error()));
  co_return *found;
}

void keep_first_error(std::optional<GeneralError>& slot, GeneralError error) {
  if (!slot) slot = std::move(error);
}

}  // namespace

std::string loggable_address(const ProtocolAddress& address) {
  return fmt::format("{}.{}", ferrule::ferrobase::libsignal::core::redacted(address), address.device_id());
}

void SessionPlan::set_session_jid(std::vector<std::optional<Jid>>& list, std::size_t device_count, std::size_t i,
                                  Jid jid) {
  if (list.empty()) list.resize(device_count);
  list.at(i) = std::move(jid);
}

std::vector<std::pair<std::size_t, std::size_t>> chunk_bounds(std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t k = std::min(count, kMaxChunkTasks);
  out.reserve(k);
  for (std::size_t a = 0; a < k; ++a) out.emplace_back(a * count / k, (a + 1) * count / k);
  return out;
}

Task<void> establish_sessions_task(std::vector<EstablishTarget> targets, SharedBundles bundles, SignalStores stores,
                                   ferrule::ferrobase::runtime::OneShotSender<std::vector<EstablishResult>> sender) {
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  std::vector<EstablishResult> results;
  results.reserve(targets.size());
  for (auto& target : targets) {
    const Jid& session_jid = target.session_jid ? *target.session_jid : target.device;
    const ProtocolAddress address = signal_protocol::with_jid(session_jid);
    const auto found = bundles->find(target.device);
    if (found == bundles->end()) {
      plan_log()->debug("No pre-key bundle returned for device {}. This device will be skipped for encryption.",
                        loggable_address(address));
      results.push_back(EstablishResult{.ok = false,
                                        .counter = target.rejected ? std::nullopt
                                                                   : std::optional(SendCounter::NoBundle),
                                        .device = std::move(target.device)});
      continue;
    }
    // The identity stored before tells whether the new session replaced it.
    auto read_before = stores.identities->get_identity(address);
    auto before = co_await std::move(read_before);
    auto process = signal_protocol::process_prekey_bundle(address, *stores.sessions, *stores.identities,
                                                          found->second, random);
    auto built = co_await std::move(process);
    if (!built) {
      results.push_back(EstablishResult{
          .ok = false,
          .counter = SendCounter::BundleFailed,
          .error = GeneralError::context(fmt::format("failed to process pre-key bundle for {}", loggable_address(address)),
                                         std::move(built).error()),
          .device = std::move(target.device)});
      continue;
    }
    const bool changed = before && before->has_value() && **before != found->second.identity_key;
    EstablishResult ok{.ok = true, .device = target.device};
    if (changed) ok.follow_up = session_jid;
    results.push_back(std::move(ok));
  }
  (void)sender.send(std::move(results));
}

Task<std::expected<SessionPlan, GeneralError>> prepare_sessions(std::optional<std::vector<Jid>> alternates,
                                                                AsyncRuntime& runtime, EncryptResolver& resolver,
                                                                std::vector<Jid> devices, SignalStores stores) {
  SessionPlan plan;
  const std::size_t count = devices.size();

  // 1. Alternates.
  auto finding = alternates_for(alternates, resolver, devices);
  const std::vector<std::optional<Jid>> alternate = co_await std::move(finding);

  // 2-3. Every candidate address read into the cache in one go.
  std::vector<ProtocolAddress> candidates;
  candidates.reserve(count * 2);
  for (const auto& device : devices) candidates.push_back(signal_protocol::with_jid(device));
  std::vector<std::optional<std::size_t>> alternate_position(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!alternate[i]) continue;
    alternate_position[i] = candidates.size();
    candidates.push_back(signal_protocol::with_jid(*alternate[i]));
  }
  {
    auto prefetch = stores.sessions->prefetch_sessions(candidates);
    auto prefetched = co_await std::move(prefetch);
    if (!prefetched)
      plan_log()->debug("session prefetch failed, falling back to per-device loads: {}", prefetched.error().message());
  }

  // 4. Per device: the LID session, then the device's own, else needs one.
  std::vector<std::size_t> needing;
  plan.resolved_addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (alternate_position[i]) {
      const ProtocolAddress& lid_address = candidates[*alternate_position[i]];
      auto checking = has_session(*stores.sessions, lid_address);
      auto lid_session = co_await std::move(checking);
      if (!lid_session) co_return std::unexpected(std::move(lid_session).error());
      if (*lid_session) {
        plan_log()->debug("Using LID session {} for PN {} (LID-first lookup)", log_jid(*alternate[i]),
                          log_jid(devices[i]));
        SessionPlan::set_session_jid(plan.session_jids, count, i, *alternate[i]);
        plan.resolved_addresses.push_back(lid_address);
        continue;
      }
    }
    auto checking = has_session(*stores.sessions, candidates[i]);
    auto own_session = co_await std::move(checking);
    if (!own_session) co_return std::unexpected(std::move(own_session).error());
    if (*own_session) {
      plan.resolved_addresses.push_back(candidates[i]);
      continue;
    }
    if (alternate_position[i]) {
      plan_log()->debug("Will create LID session {} for PN {} (no existing session)", log_jid(*alternate[i]),
                        log_jid(devices[i]));
      plan.resolved_addresses.push_back(candidates[*alternate_position[i]]);
      SessionPlan::set_session_jid(plan.session_jids, count, i, *alternate[i]);
    } else {
      plan.resolved_addresses.push_back(candidates[i]);
    }
    needing.push_back(i);
  }
  if (needing.empty()) co_return plan;

  // 6. One pre-key fetch, always under the device JIDs.
  plan_log()->debug("Fetching prekeys for {} devices without sessions", needing.size());
  std::vector<Jid> asked;
  asked.reserve(needing.size());
  for (const auto i : needing) asked.push_back(devices[i]);
  auto fetching = resolver.fetch_prekey_bundles_detailed(asked);
  auto fetched = co_await std::move(fetching);
  bool all_rejected = false;
  std::vector<Jid> rejected;
  auto bundle_map = std::make_shared<std::unordered_map<Jid, PreKeyBundle>>();
  if (fetched) {
    for (auto& [device, code] : fetched->rejected) {
      resolver.record_count(SendCounter::Rejected, 1);
      if (code == kUnregisteredCode) plan.rejected_406.push_back(device);
      rejected.push_back(device);
    }
    if (!plan.rejected_406.empty()) {
      plan_log()->debug("prekey fetch rejected {} of {} device(s) by name", plan.rejected_406.size(), asked.size());
      plan.flag_406 = true;
    }
    // Only bundles of devices that were asked for are ever used.
    for (auto& device : asked) {
      const auto found = fetched->bundles.find(device);
      if (found != fetched->bundles.end()) bundle_map->emplace(device, std::move(found->second));
    }
  } else {
    GeneralError error = GeneralError::from(std::move(fetched).error());
    if (!has_server_code(error, kUnregisteredCode)) {
      resolver.record_count(SendCounter::FetchFailed, asked.size());
      co_return std::unexpected(std::move(error));
    }
    plan_log()->debug("Prekey fetch returned 406 for {} device(s); skipping them this round", asked.size());
    resolver.record_count(SendCounter::Fetch406, asked.size());
    plan.flag_406 = true;
    all_rejected = true;
    keep_first_error(plan.first_error, std::move(error));
  }

  // 7. Establishment tasks, all started before any result is awaited.
  const SharedBundles bundles = std::move(bundle_map);
  struct Pending {
    OneShotReceiver<std::vector<EstablishResult>> receiver;
    std::size_t target_count;
  };
  std::vector<Pending> pending;
  for (const auto& [begin, end] : chunk_bounds(needing.size())) {
    std::vector<EstablishTarget> targets;
    targets.reserve(end - begin);
    for (std::size_t position = begin; position < end; ++position) {
      const std::size_t i = needing[position];
      EstablishTarget target{.device = devices[i]};
      if (!plan.session_jids.empty()) target.session_jid = plan.session_jids[i];
      target.rejected = all_rejected || std::ranges::any_of(rejected, [&](const Jid& r) {
                          return signal_protocol::jid_equal(r, devices[i]);
                        });
      targets.push_back(std::move(target));
    }
    auto [sender, receiver] = make_one_shot<std::vector<EstablishResult>>(runtime.executor());
    const std::size_t target_count = targets.size();
    runtime.spawn(establish_sessions_task(std::move(targets), bundles, stores, std::move(sender)),
                  "establish_sessions");
    pending.push_back(Pending{std::move(receiver), target_count});
  }

  // 8. Results, chunk by chunk (the chunks run meanwhile).
  for (auto& chunk : pending) {
    auto waiting = chunk.receiver.wait();
    (void)co_await std::move(waiting);
    auto results = chunk.receiver.take();
    if (!results) {
      plan_log()->warn("Session-establishment task did not deliver a result; skipping {} device(s).",
                       chunk.target_count);
      keep_first_error(plan.first_error, GeneralError::msg("session-establishment task ended without a result"));
      continue;
    }
    for (auto& result : *results) {
      if (result.ok) {
        if (result.follow_up) resolver.spawn_for_jid(*result.follow_up);
        continue;
      }
      if (result.counter) resolver.record_count(*result.counter, 1);
      plan.failed_devices.push_back(std::move(result.device));
      if (result.error) {
        plan_log()->warn("Group session setup failed for a device, skipping it: {}", result.error->message());
        keep_first_error(plan.first_error, std::move(*result.error));
      }
    }
  }
  co_return plan;
}

}  // namespace ferrule::send::encrypt
