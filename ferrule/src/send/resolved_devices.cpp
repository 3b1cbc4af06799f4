// resolved_devices.cpp - the partition of a direct message's devices and
// the memoised participant hashes.
#include "ferrule/src/send/resolved_devices.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/client/context/fanout_lists.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/send/participant_hash.h"

namespace ferrule::send {

namespace {

bool rd_same_user_server(const Jid& a, const Jid& b) noexcept {
  return a.server == b.server && a.user.view() == b.user.view();
}

}  // namespace

bool is_own_account_device(const Jid& device, const Jid& own, const std::optional<Jid>& own_lid) noexcept {
  return rd_same_user_server(device, own) || (own_lid && rd_same_user_server(device, *own_lid));
}

bool is_sending_device(const Jid& device, const Jid& own, const std::optional<Jid>& own_lid) noexcept {
  if (rd_same_user_server(device, own)) return device.device == own.device;
  return own_lid && rd_same_user_server(device, *own_lid) && device.device == own_lid->device;
}

ResolvedDevices::ResolvedDevices(std::vector<Jid> devices, std::size_t recipient_count)
    : devices_(std::move(devices)), recipient_count_(std::min(recipient_count, devices_.size())) {
  devices_.shrink_to_fit();
}

ResolvedDevices::ResolvedDevices(ResolvedDevices&& other) noexcept
    : devices_(std::move(other.devices_)), recipient_count_(other.recipient_count_) {
  if (auto hash = other.phash_.load()) phash_.store(std::move(*hash));
  if (auto targets = other.session_targets_.load()) session_targets_.store(std::move(*targets));
}

std::shared_ptr<const SessionTargets> ResolvedDevices::session_targets() const {
  auto stored = session_targets_.load();
  return stored ? std::move(*stored) : nullptr;
}

std::shared_ptr<const SessionTargets> ResolvedDevices::store_session_targets(
    std::shared_ptr<const SessionTargets> targets) const {
  if (!targets || targets->alternates.size() != devices_.size()) return targets;
  session_targets_.store(std::move(targets));
  return *session_targets_.load();
}

std::optional<std::string> ResolvedDevices::phash() const {
  if (auto stored = phash_.load()) return stored;
  auto computed = participant_hash(devices_);
  if (!computed) {
    ferrule::ferrobase::support::logger_for(kResolvedDevicesLogTarget)
        ->warn("Failed to compute DM phash: {}", computed.error().message());
    return std::nullopt;
  }
  phash_.store(*computed);
  return std::move(*computed);
}

ResolvedDevices retain_recipient_devices(std::vector<Jid> devices, const Jid& own,
                                         const std::optional<Jid>& own_lid) {
  std::size_t n = devices.size();
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < n) {
    if (is_sending_device(devices[i], own, own_lid)) {
      // The last entry takes its place and is looked at next.
      devices[i] = std::move(devices[n - 1]);
      --n;
      continue;
    }
    if (!is_own_account_device(devices[i], own, own_lid)) {
      std::swap(devices[i], devices[k]);
      ++k;
    }
    ++i;
  }
  devices.resize(n);
  return ResolvedDevices(std::move(devices), k);
}

std::optional<std::string> group_phash(std::span<const Jid> devices, const Jid& own) {
  const auto distinct = ferrule::ferrobase::client::context::collect_distinct_devices(devices, own);
  auto computed = participant_hash(distinct);
  if (!computed) {
    ferrule::ferrobase::support::logger_for(kResolvedDevicesLogTarget)
        ->warn("Failed to compute group phash: {}", computed.error().message());
    return std::nullopt;
  }
  return std::move(*computed);
}

std::optional<std::string> ResolvedGroupDevices::phash_for(const Jid& own) const {
  if (auto memo = memo_.load(); memo && memo->first == own) return std::move(memo->second);
  auto computed = group_phash(devices_, own);
  if (!computed) return std::nullopt;
  memo_.store({own, *computed});
  return computed;
}

}  // namespace ferrule::send
