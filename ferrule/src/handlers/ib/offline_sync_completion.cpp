#include "ferrule/src/handlers/ib/offline_sync_completion.h"

#include "ferrule/src/client/client.h"

namespace ferrule::handlers::ib {

ferrule::ferrobase::support::Task<void> complete_offline_sync(std::shared_ptr<ferrule::client::Client> client,
                                                              std::uint64_t generation, std::int32_t count) {
  co_await client->complete_offline_sync(generation, count);
}

}  // namespace ferrule::handlers::ib
