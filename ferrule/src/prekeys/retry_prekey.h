// retry_prekey.h - the one-time pre-key a retry receipt carries: the oldest
// key of the pre-key window when it still holds one, else a new key stored
// for the occasion; the window then moves past it, so that no later upload
// batch publishes the same key.
//
//   ORVO_CO_TRY(taken, co_await take_retry_prekey(client, settings));
//   ... put taken.id and taken.pair.public_key in the receipt's <keys> ...
#ifndef FERRULE_SRC_PREKEYS_RETRY_PREKEY_H
#define FERRULE_SRC_PREKEYS_RETRY_PREKEY_H

#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/src/prekeys/prekey_lock.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::prekeys {

/// The chosen key.
struct RetryPrekey {
  std::uint32_t id = 0;
  ferrule::ferrobase::libsignal::store::KeyPair pair;
};

/// Picks and consumes one pre-key under the pre-key lock, waiting for the
/// lock at most kRetryLockWait ("timed out waiting for the pre-key lock").
/// A stored head record that cannot be read fails the selection.
[[nodiscard]] Task<std::expected<RetryPrekey, GeneralError>> take_retry_prekey(
    std::shared_ptr<ferrule::client::Client> client, PrekeySettings settings);

}  // namespace ferrule::prekeys

#endif  // FERRULE_SRC_PREKEYS_RETRY_PREKEY_H
