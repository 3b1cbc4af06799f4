// background_saver.h - the task that saves the device record soon after it
// changes, on a fixed period besides, and once more when the client shuts
// down.
//
//   auto ended = start_background_saver(manager, executor, clock, std::chrono::seconds(30), shutdown);
//
// The saver holds the manager only weakly while it waits, so it never keeps
// a dropped manager alive. Ten failed flushes in a row halt it (the manager
// then reports is_saver_halted()); explicit flushes still work.
#ifndef FERRULE_SRC_STORE_PERSISTENCE_MANAGER_BACKGROUND_SAVER_H
#define FERRULE_SRC_STORE_PERSISTENCE_MANAGER_BACKGROUND_SAVER_H

#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::store::persistence_manager {

class PersistenceManager;

/// Failed flushes in a row after which the saver stops.
inline constexpr std::uint32_t kSaverFailureLimit = 10;

/// The saver's loop: an initial flush, then a flush after each change, each
/// `period` and the shutdown (the last one). Ends when `shutdown` (the
/// client's shutdown signal, which stays fired once fired; may be null:
/// never) fires, when the manager is gone, or after kSaverFailureLimit
/// failed flushes in a row.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_background_saver(
    std::weak_ptr<PersistenceManager> manager, std::shared_ptr<ferrule::ferrobase::support::Clock> clock,
    ferrule::ferrobase::support::Clock::Duration period,
    std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown);

/// Logs the start ("Background saver started (interval {})") and spawns
/// run_background_saver on `executor`. Returns the saver's handle: an event
/// fired when the saver has ended.
[[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> start_background_saver(
    const std::shared_ptr<PersistenceManager>& manager, const asio::any_io_executor& executor,
    std::shared_ptr<ferrule::ferrobase::support::Clock> clock, ferrule::ferrobase::support::Clock::Duration period,
    std::shared_ptr<ferrule::ferrobase::runtime::Event> shutdown);

}  // namespace ferrule::store::persistence_manager

#endif  // FERRULE_SRC_STORE_PERSISTENCE_MANAGER_BACKGROUND_SAVER_H
