#include "ferrule/src/client/device_registry/dm_devices.h"

#include <algorithm>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/registry_lookups.h"

namespace ferrule::client::device_registry {

namespace {

using ferrule::ferrobase::support::GeneralError;

constexpr std::uint16_t kHostedDevice = 99;

bool same_user_server(const Jid& a, const Jid& b) { return a.user.view() == b.user.view() && a.server == b.server; }

bool is_hosted(const Jid& device) {
  return device.device == kHostedDevice || device.server == JidServer::Hosted || device.server == JidServer::HostedLid;
}

/// The registry's devices of `jid`, fetched from the server once when the
/// registry has none (a failed fetch is logged with `warning`).
Task<std::optional<std::vector<Jid>>> devices_with_warmup(RegistryContext registry, Jid jid, bool own) {
  auto found = co_await get_devices_from_registry(registry, jid);
  if (found) co_return found;
  std::vector<Jid> users{jid.to_bare()};
  auto fetched = co_await get_user_devices(registry, std::move(users));
  if (!fetched) {
    const auto log = ferrule::ferrobase::support::logger_for(kLogTarget);
    if (own) {
      log->warn("own device-list warmup failed: {}", fetched.error().chain_text());
    } else {
      log->warn("device-list warmup for {} failed: {}", jid.to_string(), fetched.error().chain_text());
    }
  }
  co_return co_await get_devices_from_registry(registry, jid);
}

}  // namespace

Task<std::expected<DmDevices, GeneralError>> resolve_dm_devices(RegistryContext registry, Jid recipient, Jid own_pn,
                                                                std::optional<Jid> own_lid, bool refresh) {
  if (refresh) {
    std::vector<Jid> users{recipient.to_bare(), own_pn.to_bare()};
    ORVO_CO_TRY_VOID(co_await refresh_user_devices(registry, std::move(users)));
  }

  const auto recipient_devices = co_await devices_with_warmup(registry, recipient, false);
  const bool to_self = same_user_server(recipient, own_pn) || (own_lid && same_user_server(recipient, *own_lid));
  std::optional<std::vector<Jid>> own_devices;
  const bool own_looked_up = !(to_self && recipient_devices);
  if (own_looked_up) own_devices = co_await devices_with_warmup(registry, own_pn, true);

  DmDevices out;
  const auto add_unhosted = [&](const std::vector<Jid>& devices) {
    for (const auto& device : devices) {
      if (!is_hosted(device)) out.targets.push_back(device);
    }
  };
  if (recipient_devices) {
    add_unhosted(*recipient_devices);
  } else {
    out.targets.push_back(recipient);
  }
  if (own_devices) add_unhosted(*own_devices);

  const auto is_sender = [&](const Jid& target) {
    const auto same_device = [&](const Jid& own) {
      return target.user.view() == own.user.view() && target.device == own.device;
    };
    return same_device(own_pn) || (own_lid && same_device(*own_lid));
  };
  std::erase_if(out.targets, is_sender);

  if (recipient.server == JidServer::Lid) {
    if (!own_lid) co_return std::unexpected(GeneralError::msg(std::string(kLidDmBeforeOwnLid)));
    for (auto& target : out.targets) {
      if (target.server != JidServer::Pn || target.user.view() != own_pn.user.view()) continue;
      target.user = own_lid->user;
      target.server = JidServer::Lid;
      target.agent = 0;
      target.integrator = 0;
    }
  }
  std::ranges::sort(out.targets);
  const auto repeats = std::ranges::unique(out.targets);
  out.targets.erase(repeats.begin(), repeats.end());
  out.complete = recipient_devices.has_value() && (own_devices.has_value() || !own_looked_up);
  co_return out;
}

}  // namespace ferrule::client::device_registry
