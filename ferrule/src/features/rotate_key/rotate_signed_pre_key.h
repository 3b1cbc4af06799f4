// rotate_signed_pre_key.h - the signed pre-key rotation: every 27 days a
// new Curve25519 key, signed with the identity key, is staged in the Signal
// store, uploaded and, once the server accepts it, installed in the device
// record. The key it replaces is kept in the store with the one retired
// before it, so that sessions started against either still open.
//
//   auto rotated = co_await rotate_signed_pre_key(client, rotation_lock);
//   if (!rotated) log->warn("Signed pre-key rotation check failed: {}", rotated.error().chain_text());
//
// A staged key survives restarts and is uploaded again, unchanged, until
// the server accepts it or refuses it with 406 or 409.
#ifndef FERRULE_SRC_FEATURES_ROTATE_KEY_ROTATE_SIGNED_PRE_KEY_H
#define FERRULE_SRC_FEATURES_ROTATE_KEY_ROTATE_SIGNED_PRE_KEY_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::features::rotate_key {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// Rotation is due when more than this has passed since the baseline.
inline constexpr std::int64_t kRotationIntervalMs = 27LL * 24 * 3600 * 1000;
/// After a server error (code 500 and above) the next try comes this much
/// later.
inline constexpr std::int64_t kServerErrorRetryMs = 24LL * 3600 * 1000;
/// Retired signed pre-keys kept in the store.
inline constexpr std::size_t kRetainedSignedPreKeys = 2;

/// The signed pre-key id after `id`: id + 1, and 1 after 16,777,215.
[[nodiscard]] std::uint32_t next_signed_pre_key_id(std::uint32_t id) noexcept;

/// The ids of `stored` to remove after rotating to `current`: all but the
/// kRetainedSignedPreKeys most recently issued ones, where recency is the
/// issue order of ids (they count up and wrap from 16,777,215 to 1), so the
/// order stays right across the wrap. `current` itself is never removed.
[[nodiscard]] std::vector<std::uint32_t> signed_pre_keys_to_prune(std::uint32_t current,
                                                                  std::vector<std::uint32_t> stored);

/// Rotates the signed pre-key when it is due. Only tries `rotation_lock`:
/// when another rotation holds it, returns success at once. Success also
/// when not due and when the baseline was only just recorded.
[[nodiscard]] Task<std::expected<void, GeneralError>> rotate_signed_pre_key(
    std::shared_ptr<ferrule::client::Client> client, ferrule::ferrobase::support::AsyncMutex& rotation_lock);

}  // namespace ferrule::features::rotate_key

#endif  // FERRULE_SRC_FEATURES_ROTATE_KEY_ROTATE_SIGNED_PRE_KEY_H
