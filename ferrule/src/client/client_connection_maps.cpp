// client_connection_maps.cpp - the client's per-connection tables of the
// send path: the group-refresh registry and its reset.
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/registries/group_refresh_registry.h"

namespace ferrule::client {

std::shared_ptr<registries::GroupRefreshRegistry> Client::group_refresh_registry() const {
  std::call_once(group_refresh_once_, [this] { group_refresh_ = std::make_shared<registries::GroupRefreshRegistry>(); });
  return group_refresh_;
}

void Client::reset_connection_maps() { group_refresh_registry()->reset(); }

}  // namespace ferrule::client
