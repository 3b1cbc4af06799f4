// offline_resume.h - the paced resumption of the server's offline delivery.
// After login the server announces how many stanzas it holds
// (<offline_preview>); the client then asks for them in batches of 200
// with <ib><offline_batch count="200"/></ib>, at most one request at a
// time and each no sooner than 100 ms after the offline stanza that
// triggered it, and a watchdog completes the offline sync by time-out when
// no offline stanza arrives for a whole period (60 s).
//
//   runtime->spawn(arm(client, preview_total), "offline resume");   // the <ib> handler
//   note_offline_stanza(client, remaining);                       // per offline stanza
//
// The state is the client's ResumeState; every task checks that the resume
// is active for its own connection generation before it acts, so a task
// of a retired connection ends without effect.
#ifndef FERRULE_SRC_HANDLERS_IB_OFFLINE_RESUME_H
#define FERRULE_SRC_HANDLERS_IB_OFFLINE_RESUME_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::runtime {
class CancelToken;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::ib {

/// The size of every batch asked for.
inline constexpr std::uint32_t kOfflineBatchSize = 200;
/// How long the watchdog waits for progress before it completes the sync.
inline constexpr std::chrono::seconds kOfflineResumeTimeout{60};
/// The pause between an offline stanza and the request it triggers.
inline constexpr std::chrono::milliseconds kContinuationDelay{100};

/// <ib><offline_batch count="{count}"/></ib>.
[[nodiscard]] ferrule::ferrobase::binary::Node offline_batch_node(std::uint32_t count);

/// Sends offline_batch_node(count); a failure is warned ("Failed to send
/// <ib><offline_batch count={}>: {}", Client/OfflineResume) and otherwise
/// ignored (the watchdog completes the resume if nothing more arrives).
[[nodiscard]] ferrule::ferrobase::support::Task<void> send_offline_batch(std::shared_ptr<ferrule::client::Client> client,
                                                                         std::uint32_t count);

/// Arms the resume for the current connection generation (received 0,
/// active, a request allowed), logs "Resume armed: total={}, requesting
/// first batch of {}" (info), starts the watchdog (kOfflineResumeTimeout)
/// and sends the first batch request. A second arming for a generation
/// whose resume is already active starts no second watchdog.
[[nodiscard]] ferrule::ferrobase::support::Task<void> arm(std::shared_ptr<ferrule::client::Client> client,
                                                          std::uint64_t total);

/// Called by the stanza processing for every stanza with an "offline"
/// attribute; `remaining` is the number still expected. Counts the stanza
/// when the resume is active for the current generation and, while more
/// are expected and no request is pending, spawns continuation_task.
/// Only atomic operations and a spawn.
void note_offline_stanza(const std::shared_ptr<ferrule::client::Client>& client, std::uint64_t remaining);

/// Waits kContinuationDelay, then, while the resume of `generation` is
/// still active and the offline sync not done, requests the next batch
/// and allows the next request.
[[nodiscard]] ferrule::ferrobase::support::Task<void> continuation_task(std::shared_ptr<ferrule::client::Client> client,
                                                                        std::uint64_t generation);

/// Spawns watchdog with the connection's current stop signal.
void spawn_watchdog(const std::shared_ptr<ferrule::client::Client>& client, std::uint64_t generation,
                    std::chrono::nanoseconds period);

/// Each `period`: ends when `stop` is set, when the resume of `generation`
/// is inactive or retired, or the offline sync is done; goes on while
/// stanzas were counted during the period; otherwise marks the resume
/// completed by time-out (a compare-and-set that loses against a stanza
/// counted meanwhile, which then earns another period), warns "No offline
/// stanza for {}; completing the resume by timeout at {} item(s)" and
/// completes the offline sync with the processed count.
[[nodiscard]] ferrule::ferrobase::support::Task<void> watchdog(
    std::shared_ptr<ferrule::client::Client> client, std::uint64_t generation, std::chrono::nanoseconds period,
    std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_OFFLINE_RESUME_H
