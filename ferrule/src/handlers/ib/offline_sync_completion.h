// offline_sync_completion.h - the end of the offline-sync phase of one
// connection: reached when the server says offline delivery has ended
// (<ib><offline count/>) or when the offline resume's watchdog gives up
// waiting for more.
//
//   co_await complete_offline_sync(client, generation, count);
#ifndef FERRULE_SRC_HANDLERS_IB_OFFLINE_SYNC_COMPLETION_H
#define FERRULE_SRC_HANDLERS_IB_OFFLINE_SYNC_COMPLETION_H

#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::ib {

/// Completes the offline sync of `generation` (Client::complete_offline_sync):
/// a stale generation is ignored with a debug line (Client/OfflineSync); a
/// second completion of the same one does nothing; the first spawns the
/// drain tail, which commits what the offline delivery left and then
/// publishes OfflineSyncCompleted with `count` (negative counts as 0), sets
/// offline_sync_done and wakes the tasks waiting for the end of offline
/// delivery.
[[nodiscard]] ferrule::ferrobase::support::Task<void> complete_offline_sync(
    std::shared_ptr<ferrule::client::Client> client, std::uint64_t generation, std::int32_t count);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_OFFLINE_SYNC_COMPLETION_H
