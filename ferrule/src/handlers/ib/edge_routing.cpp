#include "ferrule/src/handlers/ib/edge_routing.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handlers::ib {

ferrule::ferrobase::support::Task<bool> store_edge_routing_info(std::shared_ptr<ferrule::client::Client> client,
                                                               std::vector<std::uint8_t> routing) {
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::handlers::ib");
  if (routing.size() > kMaxEdgeRoutingBytes) {
    log->warn("Refusing edge routing info of {} bytes (limit {}); keeping the stored value", routing.size(),
              kMaxEdgeRoutingBytes);
    co_return false;
  }
  const auto& persistence = client->persistence();
  if (!persistence) co_return false;
  ferrule::ferrobase::store::device::DeviceCommand set_routing =
      ferrule::ferrobase::store::device::SetEdgeRoutingInfo{std::move(routing)};
  co_await persistence->modify_device(std::move(set_routing));
  co_return true;
}

}  // namespace ferrule::handlers::ib
