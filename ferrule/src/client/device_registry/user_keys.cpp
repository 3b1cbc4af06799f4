#include "ferrule/src/client/device_registry/user_keys.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::client::device_registry {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::support::Task;

Task<std::optional<std::string>> lid_for_phone(std::shared_ptr<cache::LidPnCache> lid_pn, std::string pn) {
  if (!lid_pn) co_return std::nullopt;
  const auto entry = co_await lid_pn->by_pn().get(pn);
  if (!entry || !entry->lid) co_return std::nullopt;
  co_return *entry->lid;
}

Task<std::optional<std::string>> phone_for_lid(std::shared_ptr<cache::LidPnCache> lid_pn, std::string lid) {
  if (!lid_pn) co_return std::nullopt;
  const auto entry = co_await lid_pn->by_lid().get(lid);
  if (!entry || !entry->phone_number) co_return std::nullopt;
  co_return *entry->phone_number;
}

Task<DeviceUserKey> user_key_for_jid(std::shared_ptr<cache::LidPnCache> lid_pn, ferrule::ferrobase::binary::Jid jid) {
  std::string user(jid.user.str());
  switch (jid.server) {
    case JidServer::Pn: {
      auto lid = co_await lid_for_phone(lid_pn, user);
      if (lid) co_return DeviceUserKey{DeviceUserKey::PnWithLid{std::move(*lid), std::move(user)}};
      co_return DeviceUserKey{DeviceUserKey::Unknown{std::move(user)}};
    }
    case JidServer::Lid: {
      auto pn = co_await phone_for_lid(lid_pn, user);
      if (pn) co_return DeviceUserKey{DeviceUserKey::LidWithPn{std::move(user), std::move(*pn)}};
      co_return DeviceUserKey{DeviceUserKey::Unknown{std::move(user)}};
    }
    default:
      co_return co_await user_key_for_user(std::move(lid_pn), std::move(user));
  }
}

Task<DeviceUserKey> user_key_for_user(std::shared_ptr<cache::LidPnCache> lid_pn, std::string user) {
  if (auto pn = co_await phone_for_lid(lid_pn, user)) {
    co_return DeviceUserKey{DeviceUserKey::LidWithPn{std::move(user), std::move(*pn)}};
  }
  if (auto lid = co_await lid_for_phone(lid_pn, user)) {
    co_return DeviceUserKey{DeviceUserKey::PnWithLid{std::move(*lid), std::move(user)}};
  }
  co_return DeviceUserKey{DeviceUserKey::Unknown{std::move(user)}};
}

std::vector<std::string> key_texts(const DeviceUserKey& key) {
  return std::visit(ferrule::ferrobase::support::Overload{
                        [](const DeviceUserKey::LidWithPn& k) { return std::vector<std::string>{k.lid, k.pn}; },
                        [](const DeviceUserKey::PnWithLid& k) { return std::vector<std::string>{k.lid, k.pn}; },
                        [](const DeviceUserKey::Unknown& k) { return std::vector<std::string>{k.user}; },
                    },
                    key.key);
}

}  // namespace ferrule::client::device_registry
