#include "ferrule/src/handlers/ib/offline_sync_completion.h"

#include <algorithm>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::handlers::ib {

ferrule::ferrobase::support::Task<void> complete_offline_sync(std::shared_ptr<ferrule::client::Client> client,
                                                              std::uint64_t generation, std::int32_t count) {
  const auto log = ferrule::ferrobase::support::logger_for("Client/OfflineSync");
  if (client->connection_generation() != generation) {
    log->debug("Ignoring offline sync completion of a retired connection (gen={}, current gen={})", generation,
               client->connection_generation());
    co_return;
  }
  if (client->offline_sync_done().exchange(true)) co_return;
  client->offline_sync().active.store(false);
  if (const auto& bus = client->events()) {
    bus->dispatch(ferrule::events::OfflineSyncCompleted{static_cast<std::uint32_t>(std::max(count, 0))});
  }
  client->notify_state_changed();
}

}  // namespace ferrule::handlers::ib
