// skdm_targets.h - which devices of a group still need the sender-key
// distribution message (SKDM) before a group send, memoised per group.
//
//   auto targets = co_await send::resolve_skdm_targets(sources, group_text, group, own_jid, resolve_devices);
//   if (!targets) ...   // the group's devices could not be resolved (counted and logged)
//
// The answer combines the group's sender-key device record (who holds the
// key), the group's resolved device list and the sending device's own JID.
// It is reused while the same device list object, the same record object
// at the same version and the same own JID are current; only answers that
// name no device of another user are memoised, because those are the ones
// that stay right after the send (other users' devices are recorded as
// holders once they received the message, which replaces the record).
#ifndef FERRULE_SRC_SEND_SKDM_TARGETS_H
#define FERRULE_SRC_SEND_SKDM_TARGETS_H

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"
#include "ferrule/src/sender_key_device_cache/sender_key_tracking.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

namespace ferrule::send {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::sender_key_device_cache::RecordRef;
using ferrule::sender_key_device_cache::SenderKeyCaches;
using ferrule::sender_key_device_cache::SenderKeyDeviceRecord;
using ferrule::sender_key_device_cache::SharedDevices;
using ferrule::sender_key_device_cache::SkdmTargetEntry;

/// Reads a group's sender_key_devices rows of the account.
using SenderKeyRowReader = std::function<
    ferrule::ferrobase::store_backend::StoreTask<std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus>>(
        std::string group)>;

/// The loader of the sender-key device cache: reads the group's rows and
/// builds its record. A failed read is logged ("Failed to read sender key
/// devices for {}: {}", target ferrule::send) and gives an empty record.
[[nodiscard]] ferrule::ferrobase::support::Task<RecordRef> load_sender_key_devices(SenderKeyRowReader read,
                                                                                  std::string group);
/// `read` as a RecordLoader.
[[nodiscard]] ferrule::sender_key_device_cache::RecordLoader sender_key_loader(SenderKeyRowReader read);
/// The loader over the store's tracking rows.
[[nodiscard]] ferrule::sender_key_device_cache::RecordLoader sender_key_loader(
    std::shared_ptr<ferrule::sender_key_device_cache::SenderKeyRows> rows);

/// A group's devices and those that need the SKDM, in device-list order.
struct SkdmTargets {
  SharedDevices devices;
  std::vector<Jid> targets;
};

/// The account's own phone-number and LID JIDs, as the device record says.
struct OwnAccountJids {
  std::optional<Jid> pn;
  std::optional<Jid> lid;
};

/// What a resolution reads of the client.
struct SkdmSources {
  std::shared_ptr<const SenderKeyCaches> caches;
  /// Builds a group's sender-key record from the store.
  ferrule::sender_key_device_cache::RecordLoader load_record;
  /// The client's switch of the group-send memos; false: never read or
  /// written.
  bool device_caches_enabled = true;
  /// Reads the account's device record (under its read lock).
  std::function<OwnAccountJids()> own_account;
};

/// Resolves the group's devices (the cached group device resolution).
using DeviceResolver = std::function<ferrule::ferrobase::support::Task<std::expected<SharedDevices, GeneralError>>()>;

/// Two own JIDs are the same: user text, server, device and integrator
/// equal, and the agent too except on the user, LID and hosted servers.
[[nodiscard]] bool same_own_jid(const Jid& a, const Jid& b) noexcept;

/// The devices of `devices` that need the SKDM, in order: all but device
/// number 99, devices on the hosted servers, the sending device itself and
/// devices the record says hold the key.
[[nodiscard]] std::vector<Jid> collect_skdm_targets(std::string_view group_text, const std::vector<Jid>& devices,
                                                    const SenderKeyDeviceRecord& record, const Jid& own);

namespace cache_entry {

/// Why a memo entry does not fit the current inputs (None: it fits).
enum class Mismatch : std::uint8_t { None, Devices, Record, Version, OwnJid };

/// Compares in this order, stopping at the first difference: the device
/// list object, the record object, the version, the own JID.
[[nodiscard]] Mismatch same_generation(const SkdmTargetEntry& entry, const SharedDevices& devices,
                                       const RecordRef& record, std::uint64_t version, const Jid& own) noexcept;

}  // namespace cache_entry

namespace device_list {

/// True when `list` is not empty and every JID has the user text of the own
/// phone-number JID or of the own LID JID (whichever are present); false
/// when neither is present.
[[nodiscard]] bool all_own_user(const std::vector<Jid>& list, const std::optional<Jid>& own_pn,
                                const std::optional<Jid>& own_lid) noexcept;

}  // namespace device_list

/// The group's devices and SKDM targets, or none when the devices could
/// not be resolved (counted and logged: "Failed to resolve devices for SKDM
/// check in {}: {}", target ferrule::send). `group_text` keys the
/// sender-key device cache; `group` keys the memo.
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SkdmTargets>> resolve_skdm_targets(
    SkdmSources sources, std::string group_text, Jid group, Jid own, DeviceResolver resolve_devices);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_SKDM_TARGETS_H
