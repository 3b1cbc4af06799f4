// signal_store_ops.h - the device record's Signal key reads and writes
// that go straight to the protocol store, past the Signal cache: one-time
// pre-keys (also rows that hold only a bare private key), the signed
// pre-key (the current one built from the record itself) and the store's
// own answer whether a session row exists.
//
//   auto snapshot = persistence->device_snapshot();
//   auto pre_key = co_await device::load_prekey(*backend, 17);
//   auto signed_key = co_await device::load_signed_prekey(*snapshot, *backend, id, now);
//
// Failures carry the store's StoreError (or the decoder's SignalError) as
// their cause; nothing here retries.
#ifndef FERRULE_FERROBASE_SRC_STORE_DEVICE_SIGNAL_STORE_OPS_H
#define FERRULE_FERROBASE_SRC_STORE_DEVICE_SIGNAL_STORE_OPS_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::store::device {

using ferrule::ferrobase::libsignal::store::PreKeyRecord;
using ferrule::ferrobase::libsignal::store::SignedPreKeyRecord;
using ferrule::ferrobase::store_backend::SignalKeyStore;
using ferrule::ferrobase::support::GeneralError;

template <class T>
using DeviceStoreTask = ferrule::ferrobase::support::Task<std::expected<T, GeneralError>>;

/// The one-time pre-key `id` as stored: the decoded record, or, for a row
/// that does not decode but is exactly 32 bytes long, a record built from
/// that bare private key (clamped) with its derived public key and `id`.
/// No row, or a row that is neither, reads as none. Store failures fail.
[[nodiscard]] DeviceStoreTask<std::optional<PreKeyRecord>> load_prekey(SignalKeyStore& store, std::uint32_t id);

/// Stores `record` under `id` in its protobuf form with the `uploaded` flag.
/// A record without both keys (or without an id) fails without a write.
[[nodiscard]] DeviceStoreTask<void> store_prekey(SignalKeyStore& store, std::uint32_t id,
                                                 const PreKeyRecord& record, bool uploaded);

/// The signed pre-key `id`: the device's current one is built from the
/// record itself, stamped `now`, without reading the store; any other id
/// is read from the store (none without a row). A row that does not decode
/// fails.
[[nodiscard]] DeviceStoreTask<std::optional<SignedPreKeyRecord>> load_signed_prekey(
    const Device& device, SignalKeyStore& store, std::uint32_t id, std::chrono::system_clock::time_point now);

/// Whether the store holds a session row for `address` (the cache is not
/// consulted: a session that was never flushed answers false).
[[nodiscard]] DeviceStoreTask<bool> contains_session(SignalKeyStore& store,
                                                     const ferrule::ferrobase::libsignal::core::ProtocolAddress& address);

}  // namespace ferrule::ferrobase::store::device

#endif  // FERRULE_FERROBASE_SRC_STORE_DEVICE_SIGNAL_STORE_OPS_H
