// dirty_bit_task.h - the task the <ib> handler starts for a dirty
// notification: acknowledge it with the clean request and, for app-state
// dirt, re-sync every app-state collection.
//
//   runtime->spawn(dirty_bit_task(client, services, {.entry = entry, .generation = generation}), "dirty bit");
#ifndef FERRULE_SRC_HANDLERS_IB_DIRTY_BIT_TASK_H
#define FERRULE_SRC_HANDLERS_IB_DIRTY_BIT_TASK_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/handlers/ib/dirty_type.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::ib {

/// Why a dirty-bit task stopped before its clean request.
enum class DirtyCancelReason : std::uint8_t {
  Retired,  ///< the connection generation changed
  Expired,  ///< the deadline passed
};

/// "Retired" or "Expired".
[[nodiscard]] std::string_view debug_name(DirtyCancelReason reason) noexcept;

/// What one dirty-bit task works on.
struct DirtyBitJob {
  DirtyEntry entry;
  /// The connection generation when the notification arrived.
  std::uint64_t generation = 0;
  /// A moment after which the task gives up before its clean request; the
  /// <ib> handler passes none.
  std::optional<ferrule::client::lifecycle::MonotonicTime> deadline;
};

/// The task body: waits for the end of offline delivery first for "groups"
/// and "newsletter_metadata"; ends quietly while the client is stopping or
/// recycling the connection, and with a debug line when the generation
/// retired or the deadline passed; sends the clean request (a failure is
/// warned unless the client is winding down; both go on); then, for
/// "syncd_app_state", re-syncs all five collections for the connection that
/// is current by then and reports the outcome unless the client is being
/// stopped.
[[nodiscard]] ferrule::ferrobase::support::Task<void> dirty_bit_task(
    std::shared_ptr<ferrule::client::Client> client,
    std::shared_ptr<ferrule::client::lifecycle::LifecycleServices> services, DirtyBitJob job);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_DIRTY_BIT_TASK_H
