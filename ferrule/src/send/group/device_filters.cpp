#include "ferrule/src/send/group/device_filters.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace ferrule::send::group {

namespace {

using ferrule::ferrobase::binary::JidServer;

bool agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

/// Hashes and compares devices under same_device.
struct DeviceHash {
  std::size_t operator()(const Jid& jid) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(jid.user.view());
    h = h * 31 + static_cast<std::size_t>(jid.server);
    h = h * 31 + jid.device;
    h = h * 31 + jid.integrator;
    if (!agent_ignored(jid.server)) h = h * 31 + jid.agent;
    return h;
  }
};
struct DeviceEqual {
  bool operator()(const Jid& a, const Jid& b) const noexcept { return same_device(a, b); }
};

/// Hashes and compares users by (user, server, integrator).
struct UserHash {
  std::size_t operator()(const Jid& jid) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(jid.user.view());
    h = h * 31 + static_cast<std::size_t>(jid.server);
    return h * 31 + jid.integrator;
  }
};
struct UserEqual {
  bool operator()(const Jid& a, const Jid& b) const noexcept {
    return a.user.view() == b.user.view() && a.server == b.server && a.integrator == b.integrator;
  }
};

bool contains_device(const std::vector<Jid>& list, const Jid& device) noexcept {
  return std::ranges::any_of(list, [&](const Jid& entry) { return same_device(entry, device); });
}

}  // namespace

bool same_device(const Jid& a, const Jid& b) noexcept {
  if (a.user.view() != b.user.view() || a.server != b.server || a.device != b.device ||
      a.integrator != b.integrator) {
    return false;
  }
  return agent_ignored(a.server) || a.agent == b.agent;
}

bool is_hosted_device(const Jid& device) noexcept {
  return device.device == 99 || device.server == JidServer::Hosted || device.server == JidServer::HostedLid;
}

std::vector<Jid> missed_devices(const std::vector<Jid>& reached, const std::vector<Jid>& resolved) {
  std::vector<Jid> out;
  if (reached.empty()) return out;
  std::unordered_set<Jid, UserHash, UserEqual> users(reached.begin(), reached.end());
  std::unordered_set<Jid, DeviceHash, DeviceEqual> devices(reached.begin(), reached.end());
  for (const auto& device : resolved) {
    if (users.contains(device) && !devices.contains(device)) out.push_back(device);
  }
  return out;
}

std::vector<Jid> direct_missed_devices(const std::vector<Jid>& now, const std::vector<Jid>& at_send,
                                       const std::vector<Jid>& reached) {
  std::vector<Jid> out;
  out.reserve(4);
  for (const auto& device : now) {
    if (contains_device(at_send, device) && !contains_device(reached, device)) out.push_back(device);
  }
  return out;
}

bool same_user_server(const Jid& jid, std::string_view pn_user,
                      std::optional<std::string_view> lid_user) noexcept {
  if (jid.server == JidServer::Pn) return jid.user.view() == pn_user;
  if (jid.server == JidServer::Lid) return lid_user && jid.user.view() == *lid_user;
  return false;
}

std::vector<Jid> nonzero_devices(const std::vector<Jid>& list) {
  std::vector<Jid> out;
  for (const auto& jid : list) {
    if (jid.device != 0) out.push_back(jid);
  }
  return out;
}

std::vector<Jid> copy_without_self_and_hosted(const std::vector<Jid>& devices, const Jid& sender) {
  std::vector<Jid> out;
  out.reserve(devices.size());
  for (const auto& device : devices) {
    if (is_hosted_device(device)) continue;
    if (device.user.view() == sender.user.view() && device.device == sender.device) continue;
    out.push_back(device);
  }
  return out;
}

std::shared_ptr<const std::vector<Jid>> ensure_sender_participant(
    std::shared_ptr<const std::vector<Jid>> participants, const Jid& sender) {
  if (participants &&
      std::ranges::any_of(*participants, [&](const Jid& p) { return p.user.view() == sender.user.view(); })) {
    return participants;
  }
  auto copy =
      participants ? std::make_shared<std::vector<Jid>>(*participants) : std::make_shared<std::vector<Jid>>();
  copy->push_back(sender.to_bare());
  return copy;
}

}  // namespace ferrule::send::group
