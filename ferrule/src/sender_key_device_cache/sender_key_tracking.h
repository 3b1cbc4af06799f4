// sender_key_tracking.h - the writes of the sender-key tracking rows and
// what they do to the cached records.
//
//   // after a distribution: the receivers hold the key (own devices never recorded)
//   co_await mark_devices(rows, cache, group, receivers, /*has_key=*/true, own);
//   // a retry receipt: the device needs a fresh distribution message
//   co_await mark_devices(rows, cache, group, {device}, /*has_key=*/false, own);
//
// Rows go to the store first. Recording holders drops the group's cached
// record (the next lookup reloads it with the new rows); a forget mark
// clears the listed flags of the cached record in place and raises its
// version. A failed write returns the error and leaves the cache alone.
#ifndef FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_TRACKING_H
#define FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_TRACKING_H

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"

namespace ferrule::sender_key_device_cache {

using ferrule::ferrobase::store_backend::StoreTask;

/// The store's sender_key_devices rows of the account.
class SenderKeyRows {
 public:
  virtual ~SenderKeyRows() = default;
  [[nodiscard]] virtual StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string group) = 0;
  [[nodiscard]] virtual StoreTask<void> set_sender_key_status(std::string group,
                                                              std::vector<SenderKeyDeviceStatus> devices) = 0;
  [[nodiscard]] virtual StoreTask<void> clear_sender_key_devices(std::string group) = 0;
};

/// The protocol store's rows as SenderKeyRows.
[[nodiscard]] std::shared_ptr<SenderKeyRows> protocol_store_rows(
    std::shared_ptr<ferrule::ferrobase::store_backend::ProtocolRecordStore> store);

/// The account's own users, whose devices are never recorded as holders.
struct OwnUsers {
  std::optional<std::string> pn_user;
  std::optional<std::string> lid_user;
};

/// Writes one row per device (its JID text, `has_key`), leaving out the
/// own users' devices when `own` is given; then drops the group's record
/// (`has_key`) or clears the devices' flags in the cached record in place
/// (not `has_key`). The store's error when the write failed (the cache is
/// left alone then).
[[nodiscard]] StoreTask<void> mark_devices(std::shared_ptr<SenderKeyRows> rows, const SenderKeyDeviceCache& cache,
                                           std::string group, std::vector<ferrule::ferrobase::binary::Jid> devices,
                                           bool has_key, std::optional<OwnUsers> own);

/// Why a group's tracking could not be reset: its text.
using ResetError = std::string;

/// Clears the group's tracking rows, so every device receives the next
/// distribution message, and drops the group's record. When the clear
/// fails, every existing row is marked as not holding the key instead
/// ("reset_sender_key_device_tracking: clear failed for {}; marked {}
/// existing rows cold: {}", warning, target ferrule::sender_key_device_cache)
/// and the reset still succeeds. Fails only when that fall-back fails too:
/// "sender-key tracker clear failed ({clear error}); fallback read failed:
/// {read error}" or "...; cold-mark fallback failed: {write error}". The
/// group's record is dropped on every way out (the next send reloads what
/// the store holds).
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ResetError>> reset_sender_key_device_tracking(
    std::shared_ptr<SenderKeyRows> rows, const SenderKeyDeviceCache& cache, std::string group);

}  // namespace ferrule::sender_key_device_cache

#endif  // FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_TRACKING_H
