// post_login.h - what a connection does once the server has accepted its
// login: correct the stored LID, count the login, announce the unified
// session, start the login checks, switch to active mode, wait for the
// offline delivery, start the background queries, run the initial app-state
// sync under its watchdog (or send the initial presence), re-subscribe
// presence and publish Connected.
//
//   // the <success> handler:
//   co_await on_login_success(client, services, lid_from_success);
//   // or, in two steps:
//   if (const auto generation = co_await begin_login(client)) spawn(post_login_sequence(lid, *generation, ...));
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

/// The login bookkeeping of an accepted <success>, in order: ignored
/// (debug line) while a disconnect is expected or when the connection is
/// already logged in (the claim is one atomic swap of is_logged_in); raises
/// the connection generation; points the A/B property store at the new
/// generation (answers of older connections are refused); logs
/// "Successfully authenticated with ZaravUzu servers! (gen={})"; stores the
/// generation in logged_in_generation and wakes state_changed; marks
/// connected_at (monotonic nanoseconds plus one) and clears rate_limited.
/// Returns the new generation, or none when ignored.
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::uint64_t>> begin_login(
    std::shared_ptr<Client> client);

/// The monotonic mark begin_login stores in connected_at for `now`:
/// nanoseconds since the clock's epoch plus one, saturating at the largest
/// value (0 stays "never").
[[nodiscard]] std::uint64_t connected_mark(std::chrono::nanoseconds since_epoch) noexcept;

/// begin_login, then post_login_sequence for the new generation, spawned on
/// the client's runtime (not awaited). Returns the new generation, or none
/// when the login was ignored.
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
