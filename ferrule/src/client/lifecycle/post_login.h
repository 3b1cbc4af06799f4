// post_login.h - what a connection does once the server has accepted its
// login: correct the stored LID, count the login, announce the unified
// session, start the login checks, switch to active mode, wait for the
// offline delivery, start the background queries, run the initial app-state
// sync under its watchdog (or send the initial presence), re-subscribe
// presence and publish Connected.
//
//   // the <success> handler:
//   co_await on_login_success(client, services, lid_from_success);
//
// Every step is guarded by the connection generation the sequence was
// started for: when a newer login or a closed connection retires it, the
// sequence stops at its next guard and leaves the rest to the next
// connection's own sequence.
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_POST_LOGIN_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_POST_LOGIN_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::lifecycle {

class LifecycleServices;

/// The longest the critical app-state sync may take before the watchdog
/// reconnects; also the sync's deadline.
inline constexpr std::chrono::seconds kCriticalSyncTimeout{180};
/// The longest wait for the app-state key the phone shares by itself.
inline constexpr std::chrono::seconds kAppStateKeyWait{10};

/// The seam of the <success> handler: raises the connection generation,
/// points the A/B property store at the new generation (so that answers
/// of older connections are refused), and starts post_login_sequence for
/// it on the client's runtime. Ignored (debug line) while a disconnect is
/// expected. Returns the new generation, or none when ignored.
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::uint64_t>> on_login_success(
    std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services,
    std::optional<ferrule::ferrobase::binary::Jid> lid);

/// The task body of one login; see the file comment.
[[nodiscard]] ferrule::ferrobase::support::Task<void> post_login_sequence(
    std::optional<ferrule::ferrobase::binary::Jid> lid, std::uint64_t generation, std::shared_ptr<Client> client,
    std::shared_ptr<LifecycleServices> services);

/// The watchdog of the critical sync: after kCriticalSyncTimeout (unless
/// `abort` fires first) takes `answered` and reconnects the client; does
/// nothing when the sync answered first or `generation` retired.
[[nodiscard]] ferrule::ferrobase::support::Task<void> critical_sync_watchdog(
    std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services, std::uint64_t generation,
    std::shared_ptr<std::atomic<bool>> answered, std::shared_ptr<ferrule::ferrobase::runtime::Event> abort);

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_POST_LOGIN_H
