// identity_reads.h - what the Signal engine asks the device record and the
// Signal cache about identities: the device's own identity key pair and
// registration id, and the check of an identity key read from the cache.
//
//   const auto own = own_identity_key_pair(*persistence->device_snapshot());
//   ORVO_TRY(key, decode_stored_identity(co_await cache.get_identity(store, address)));
#ifndef FERRULE_FERROBASE_SRC_STORE_IDENTITY_READS_H
#define FERRULE_FERROBASE_SRC_STORE_IDENTITY_READS_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/store/device/device.h"

namespace ferrule::ferrobase::store {

/// The device's own identity key pair. Reads the record only; cannot fail.
[[nodiscard]] ferrule::ferrobase::libsignal::store::IdentityKeyPair own_identity_key_pair(
    const ferrule::ferrobase::store::device::Device& device);

/// The device's local registration id. Cannot fail.
[[nodiscard]] std::uint32_t own_registration_id(const ferrule::ferrobase::store::device::Device& device) noexcept;

/// The identity key of a stored blob as the Signal cache hands it over: no
/// blob, a null one or an empty one is no key; exactly 32 bytes are the
/// key; any other length n is BackendError("stored record") whose cause is
/// BadKeyLength(n). The blob is released on return in every case.
[[nodiscard]] std::expected<std::optional<ferrule::ferrobase::libsignal::core::PublicKey32>,
                            ferrule::ferrobase::libsignal::core::SignalError>
decode_stored_identity(std::optional<std::shared_ptr<const ferrule::ferrobase::libsignal::core::Bytes>> blob);

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_IDENTITY_READS_H
