// prekey_upload.h - keeping the server stocked with one-time pre-keys: one
// batch planned over the device record's pre-key window, generated on the
// blocking pool, stored, uploaded and recorded; the single upload of the
// login; and the upload that retries with growing pauses.
//
//   ORVO_CO_TRY_VOID(co_await upload_pre_keys(client, settings));     // caller holds settings.lock
//   ORVO_CO_TRY_VOID(co_await upload_with_retry(client, settings));   // takes the lock per attempt
//
// Callers keep batches from overlapping by holding the pre-key lock around
// upload_prekey_batch and upload_pre_keys; upload_with_retry takes it for
// each attempt and never holds it during a pause.
#ifndef FERRULE_SRC_PREKEYS_PREKEY_UPLOAD_H
#define FERRULE_SRC_PREKEYS_PREKEY_UPLOAD_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/src/prekeys/prekey_lock.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::prekeys {

using VoidResult = std::expected<void, GeneralError>;

/// The first pauses of the retry loop are 1 and 2 seconds; each later one
/// is the sum of the two before, capped here.
inline constexpr std::uint64_t kRetryPauseCap = 610;
/// Attempts of one upload_with_retry before it gives up.
inline constexpr std::size_t kMaxUploadAttempts = 16;

/// The pause after failed attempt number `failures` (1 for the first):
/// 1, 2, 3, 5, 8, ... 377, then 610 seconds.
[[nodiscard]] std::chrono::seconds retry_pause(std::size_t failures) noexcept;

/// Uploads one batch of `wanted_count` keys (clamped to 5..65,535). With
/// `allow_collapse_retry`, a window whose keys are all gone from the store
/// is collapsed and the batch planned once more.
[[nodiscard]] Task<VoidResult> upload_prekey_batch(std::shared_ptr<ferrule::client::Client> client,
                                                   std::size_t wanted_count, bool allow_collapse_retry);

/// One batch of settings.wanted_pre_key_count keys; the caller holds the
/// pre-key lock.
[[nodiscard]] Task<VoidResult> upload_pre_keys(std::shared_ptr<ferrule::client::Client> client,
                                               const PrekeySettings& settings);

/// Uploads until an attempt succeeds, pausing after each failure (see
/// retry_pause) without holding the pre-key lock. Fails with "Connection
/// lost during pre-key upload retry" when the client is no longer
/// connected after a pause, and with "Pre-key upload gave up after 16
/// attempts: <last error>" after kMaxUploadAttempts failures.
[[nodiscard]] Task<VoidResult> upload_with_retry(std::shared_ptr<ferrule::client::Client> client,
                                                 PrekeySettings settings);

}  // namespace ferrule::prekeys

#endif  // FERRULE_SRC_PREKEYS_PREKEY_UPLOAD_H
