// pair_code_task.h - the task that links by phone number once the client is
// connected: it waits (at most 30 s) for a connection that is up and not
// paused, skips the request when the account is already logged in, and
// otherwise requests a pairing code. Started once per bot start; nothing
// restarts it after a failure. Logs under "ferrule::bot"; never shows the
// code or the phone number.
#ifndef FERRULE_SRC_PAIR_CODE_PAIR_CODE_TASK_H
#define FERRULE_SRC_PAIR_CODE_PAIR_CODE_TASK_H

#include <chrono>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/pair_code/pair_with_code.h"
#include "ferrule/src/request/connect_error.h"

namespace ferrule::pair_code {

/// How long the task waits for a connection.
inline constexpr std::chrono::seconds kSocketWait{30};

/// Completes when the client is connected and not paused, or fails after
/// `limit` with ConnectError's time-out of the "socket wait" step. A
/// wake-up of the client's socket_ready event ends the wait.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::ConnectError>> wait_for_socket(
    std::shared_ptr<ferrule::client::Client> client, std::chrono::nanoseconds limit);

/// The pair-code task: wait_for_socket(30 s), then pair_with_code unless
/// logged in. A failed wait publishes PairCodeFailed.
[[nodiscard]] ferrule::ferrobase::support::Task<void> pair_code_task(std::shared_ptr<ferrule::client::Client> client,
                                                                     std::shared_ptr<PairCodeSlot> slot,
                                                                     PairCodeOptions options);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PAIR_CODE_TASK_H
