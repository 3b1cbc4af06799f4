// durability_probe.h - the check that a store keeps received messages until
// they are processed: one row is stored in its pending-inbound buffer, read
// back and removed again before the client is built around the store.
#ifndef FERRULE_SRC_CLIENT_BUILDER_DURABILITY_PROBE_H
#define FERRULE_SRC_CLIENT_BUILDER_DURABILITY_PROBE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/builder/client_build_error.h"

namespace ferrule::client::builder {

/// The chat and sender of the probe row: user "0" on the user server.
inline constexpr const char* kDurabilityProbeJid = "0@u.zaravuzu.net";
/// The probe row's payload.
inline constexpr const char* kDurabilityProbePayload = "probe";

/// "__wa_durability_probe_{random}_{sequence}__", both in decimal. Two ids
/// made in one process differ in `sequence` even when `random` repeats.
[[nodiscard]] std::string durability_probe_id(unsigned __int128 random, std::uint64_t sequence);

/// A probe id with a fresh 128-bit random number and the next value of the
/// process-wide probe counter (starting at 0).
[[nodiscard]] std::string next_durability_probe_id();

/// Stores, reads back and deletes one probe row in `store`'s pending-inbound
/// buffer. Fails with DurabilityHookUnsupported carrying the store's error
/// text, or "pending-inbound buffer did not round-trip" when the row read
/// back is missing or differs. A failure after the first write may leave the
/// row behind; after a success it is gone.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ClientBuildError>> probe_inbound_durability(
    std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store);

}  // namespace ferrule::client::builder

#endif  // FERRULE_SRC_CLIENT_BUILDER_DURABILITY_PROBE_H
