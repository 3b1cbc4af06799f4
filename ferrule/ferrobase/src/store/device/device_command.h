// device_command.h - the one way the device record changes once it exists.
//
// Every change to the account's device record is a DeviceCommand value,
// applied under the record's write lock by the persistence manager, which
// then publishes a snapshot and schedules a save:
//
//   apply_command(device, SetPushName{"Alice"}, clock);
//   apply_command(device, IncrementLoginCounter{}, clock);
//
// A command's tag (its position in the variant) is its stable number.
#ifndef FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_COMMAND_H
#define FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_COMMAND_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ferrule/ferrobase/src/store/device/device.h"

namespace ferrule::ferrobase::store::device {

/// Replaces the own phone-number JID.
struct SetPn {
  Jid jid;
};
/// Replaces the own LID.
struct SetLid {
  Jid jid;
};
/// Replaces the push name.
struct SetPushName {
  std::string name;
};
/// Replaces the signed ADV account identity; null clears it.
struct SetAccount {
  std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity> account;
};
/// Replaces the client version and sets its fetch time to the clock's
/// wall time.
struct SetAppVersion {
  std::uint32_t primary = 0;
  std::uint32_t secondary = 0;
  std::uint32_t tertiary = 0;
};
/// Changes the properties announced at pairing (copy-on-write: records that
/// share the old properties keep them).
struct SetPairingProps {
  PairingPropsChange change;
};
/// Replaces the client properties of the login payload.
struct SetDeviceProps {
  DeviceProps props;
};
/// Replaces the hash of the last A/B properties fetch.
struct SetPropsHash {
  std::optional<std::string> hash;
};
/// Replaces the two pre-key id watermarks.
struct SetPreKeyWatermarks {
  std::uint32_t next_pre_key_id = 0;
  std::uint32_t first_unupload_pre_key_id = 0;
};
/// Replaces the ADV secret key.
struct SetAdvSecretKey {
  Key32 key;
};
/// Sets (or with none removes) the NCT salt as app-state sync knows it, and
/// marks the salt as owned by app-state sync.
struct SetNctSalt {
  std::optional<Bytes> salt;
};
/// Stores a salt found in history only when it is non-empty, app-state sync
/// has never set or removed the salt, and no salt is stored; otherwise the
/// salt is dropped.
struct BackfillNctSalt {
  Bytes salt;
};
/// Replaces the server certificate chain kept to resume the handshake.
struct SetServerCertChain {
  std::optional<ServerCertChain> chain;
};
/// Removes the kept server certificate chain.
struct ClearServerCertChain {};
/// Adds one to the login counter, staying at 2147483647 once there.
struct IncrementLoginCounter {};
/// Sets whether the account's one-to-one chats have moved to the LID.
struct SetLidMigrated {
  bool migrated = false;
};
/// Sets or withdraws the server's notice that this client version expires.
struct SetServerClientExpiration {
  std::optional<ServerClientExpiration> expiration;
};
/// Replaces the signed pre-key with its id, signature and rotation time.
struct SetSignedPreKey {
  KeyPair key;
  std::uint32_t id = 0;
  std::array<std::uint8_t, 64> signature{};
  std::uint64_t rotated_at_ms = 0;  ///< Unix milliseconds
};
/// Replaces the signed pre-key rotation time.
struct SetSignedPreKeyRotation {
  std::uint64_t rotated_at_ms = 0;  ///< Unix milliseconds
};
/// Sets the read-receipts privacy flag learnt by the background
/// initialisation queries.
struct SetReadReceiptsDisabled {
  bool disabled = false;
};
/// Sets whether the server holds this device's one-time pre-keys.
struct SetServerHasPrekeys {
  bool has_prekeys = false;
};
/// Replaces (or with none removes) the edge routing bytes of reconnects.
struct SetEdgeRoutingInfo {
  std::optional<Bytes> routing;
};

/// One change of the device record. The alternatives' order is fixed: the
/// index is the command's tag.
using DeviceCommand =
    std::variant<SetPn, SetLid, SetPushName, SetAccount, SetAppVersion, SetPairingProps, SetDeviceProps, SetPropsHash,
                 SetPreKeyWatermarks, SetAdvSecretKey, SetNctSalt, BackfillNctSalt, SetServerCertChain,
                 ClearServerCertChain, IncrementLoginCounter, SetLidMigrated, SetServerClientExpiration,
                 SetSignedPreKey, SetSignedPreKeyRotation, SetReadReceiptsDisabled, SetServerHasPrekeys,
                 SetEdgeRoutingInfo>;

/// The command's tag byte.
[[nodiscard]] std::uint8_t command_tag(const DeviceCommand& command) noexcept;

/// The largest login counter; an increment there leaves it unchanged.
inline constexpr std::uint32_t kMaxLoginCounter = 2147483647;

/// Applies `command` to `device`, which the caller holds exclusively. Reads
/// `clock` only for the version fetch time. Cannot fail and never blocks.
void apply_command(Device& device, DeviceCommand command, const ferrule::ferrobase::support::Clock& clock);

}  // namespace ferrule::ferrobase::store::device

#endif  // FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_COMMAND_H
