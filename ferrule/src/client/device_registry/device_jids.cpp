#include "ferrule/src/client/device_registry/device_jids.h"

#include <algorithm>

namespace ferrule::client::device_registry {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

namespace {

JidServer server_for(JidServer queried, bool hosted) {
  switch (queried) {
    case JidServer::Pn:
    case JidServer::Hosted:
      return hosted ? JidServer::Hosted : JidServer::Pn;
    case JidServer::Lid:
    case JidServer::HostedLid:
      return hosted ? JidServer::HostedLid : JidServer::Lid;
    default:
      return queried;
  }
}

}  // namespace

std::vector<Jid> device_jids(const Jid& queried, const ferrule::ferrobase::store_backend::DeviceList& list) {
  std::vector<Jid> out;
  out.reserve(list.devices.size());
  const Jid bare = queried.to_bare();
  for (const auto& entry : list.devices) {
    Jid device = bare.with_device(entry.device_id);
    device.server = server_for(queried.server, entry.is_hosted);
    out.push_back(std::move(device));
  }
  return out;
}

void sort_dedup_users(std::vector<Jid>& users) {
  for (auto& user : users) {
    user.device = 0;
    user.agent = 0;
    user.integrator = 0;
  }
  std::ranges::sort(users, [](const Jid& a, const Jid& b) { return Jid::compare_user_server(a, b) < 0; });
  const auto repeats =
      std::ranges::unique(users, [](const Jid& a, const Jid& b) { return Jid::compare_user_server(a, b) == 0; });
  users.erase(repeats.begin(), repeats.end());
}

}  // namespace ferrule::client::device_registry
