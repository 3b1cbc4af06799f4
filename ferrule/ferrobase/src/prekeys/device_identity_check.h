// device_identity_check.h - the check of a companion device's signed
// identity: the account signed the device's details and identity key, and
// the device countersigned them with that identity key.
//
//   const auto verdict = verify_device_identity(signed_identity, bundle.identity_key, known_key, device);
//   if (verdict != DeviceIdentityVerdict::Valid) ... refuse the companion's bundle ...
//
// A device whose identity cannot be checked (no account key anywhere) is
// reported as such; the pre-key reader refuses it like an invalid one.
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_DEVICE_IDENTITY_CHECK_H
#define FERRULE_FERROBASE_SRC_PREKEYS_DEVICE_IDENTITY_CHECK_H

#include <array>
#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::prekeys {

using PublicKey32 = std::array<std::uint8_t, 32>;

/// The answer of a companion's signed-identity check.
enum class DeviceIdentityVerdict : std::uint8_t {
  Valid,         ///< both signatures verify
  NoAccountKey,  ///< the identity carries no account key and the caller knows none
  Invalid,       ///< undecodable, incomplete, a signature that does not verify, or a foreign account key
};

/// Whether `device` signs with the hosted forms of the identity messages:
/// a device on the hosted or hosted-LID server, or device number 99.
[[nodiscard]] bool is_hosted_device(const binary::Jid& device) noexcept;

/// Checks the serialized signed identity of companion `device` against its
/// 32-byte `identity_key`. The account key is the one the identity carries,
/// else `known_account_key`. When both exist they must be equal: an answer
/// cannot swap in an account key of its own choosing for an account the
/// caller already trusts. Never throws; pure.
[[nodiscard]] DeviceIdentityVerdict verify_device_identity(binary::ByteView signed_identity,
                                                           const PublicKey32& identity_key,
                                                           const std::optional<PublicKey32>& known_account_key,
                                                           const binary::Jid& device) noexcept;

}  // namespace ferrule::ferrobase::prekeys

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_DEVICE_IDENTITY_CHECK_H
