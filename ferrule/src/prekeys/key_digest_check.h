// key_digest_check.h - the check of the server's digest of this device's
// keys: registration id, identity key, signed pre-key and the one-time
// pre-keys the server still holds, hashed with SHA-1 and compared with the
// same hash over the local keys. A server without any record of the device
// gets the pre-keys again; every other difference is only logged.
//
//   ORVO_CO_TRY_VOID(co_await validate_key_digest(client, settings));
#ifndef FERRULE_SRC_PREKEYS_KEY_DIGEST_CHECK_H
#define FERRULE_SRC_PREKEYS_KEY_DIGEST_CHECK_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/src/prekeys/prekey_upload.h"

namespace ferrule::prekeys {

/// Runs the check (log lines begin "digestKey: "). Holds the pre-key lock
/// for the request and the compare; on a 404 answer releases it and runs
/// upload_with_retry, whose result is the check's. Every other outcome,
/// mismatches included, is success.
[[nodiscard]] Task<VoidResult> validate_key_digest(std::shared_ptr<ferrule::client::Client> client,
                                                   PrekeySettings settings);

}  // namespace ferrule::prekeys

#endif  // FERRULE_SRC_PREKEYS_KEY_DIGEST_CHECK_H
