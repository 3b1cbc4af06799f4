// prekey_lock.h - the pre-key lock, taken with a time limit. The lock
// serialises all work on the pre-key window (uploads, the digest compare,
// the retry receipt's key); no holder keeps it across a pause, so a wait
// for it is short, and the time limit keeps a stuck holder from stalling
// the callers for good.
//
//   auto hold = co_await lock_prekeys(runtime, settings.lock, kRetryLockWait);
//   if (!hold) co_return std::unexpected(lock_timeout_error());
#ifndef FERRULE_SRC_PREKEYS_PREKEY_LOCK_H
#define FERRULE_SRC_PREKEYS_PREKEY_LOCK_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::prekeys {

using ferrule::ferrobase::support::AsyncHold;
using ferrule::ferrobase::support::AsyncMutex;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// How long a retry receipt's key selection waits for the lock.
inline constexpr std::chrono::seconds kRetryLockWait{10};
/// How long an upload attempt or a digest check waits for the lock.
inline constexpr std::chrono::seconds kUploadLockWait{90};
/// The batch size when none is configured.
inline constexpr std::size_t kDefaultWantedPreKeyCount = 812;

/// What the pre-key operations share besides the client: the client's
/// pre-key lock (kept alive by the pointer) and the batch size.
struct PrekeySettings {
  std::shared_ptr<AsyncMutex> lock;
  std::size_t wanted_pre_key_count = kDefaultWantedPreKeyCount;
};

/// The lock's hold, or none when `limit` passed first. The waiting place
/// keeps its turn in the lock's queue; a turn that comes after the limit
/// is handed straight back.
[[nodiscard]] Task<std::optional<AsyncHold>> lock_prekeys(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                                                          std::shared_ptr<AsyncMutex> lock,
                                                          ferrule::ferrobase::runtime::Duration limit);

/// "timed out waiting for the pre-key lock".
[[nodiscard]] GeneralError lock_timeout_error();

}  // namespace ferrule::prekeys

#endif  // FERRULE_SRC_PREKEYS_PREKEY_LOCK_H
