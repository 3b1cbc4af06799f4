// device_identity.h - the checks around the signed device identity of a companion device.
//
// Pairing: the phone sends the signed identity inside an HMAC container keyed
// with the account's ADV secret. Message handling: a peer's companion device
// comes with its signed identity, which names the device and carries the
// account's and the device's signatures. This file holds the record-level part
// of both checks (presence, lengths, the HMAC, the exact bytes each signature
// covers); the XEdDSA verification itself belongs to the caller, which owns
// the keys.
#ifndef FERRULE_FERROSCHEMA_SRC_DEVICE_IDENTITY_H
#define FERRULE_FERROSCHEMA_SRC_DEVICE_IDENTITY_H

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace ferrule::ferroschema {

using ByteView = std::span<const std::uint8_t>;

/// The identity kinds of an account or device (`ADVIdentityKind`).
enum class IdentityKind : std::uint8_t { standard = 0, hosted = 1, reserved = 2 };

/// What the pairing handler needs after the container passed its checks.
struct PairingIdentity {
  std::string signed_identity;        ///< the `ADVSignedDeviceIdentity` bytes as received
  std::string details;                ///< its `details` (an encoded `ADVDeviceIdentity`), as received
  std::string account_signature_key;  ///< 32 bytes
  std::string account_signature;      ///< 64 bytes
  std::uint32_t key_index = 0;
  std::optional<IdentityKind> device_type;
  std::optional<IdentityKind> account_type;  ///< field 3 of the container
};

/// Opens the HMAC container of pair-success: decodes it, checks the HMAC-SHA256
/// of the details under `adv_secret` (the input is prefixed with 0x06 0x05 for a
/// hosted account), decodes the signed identity and its details and checks the
/// key index and the lengths of the account's key and signature. Error texts are
/// the handler's failure reasons.
[[nodiscard]] std::expected<PairingIdentity, std::string> open_pairing_container(ByteView container,
                                                                                 ByteView adv_secret) noexcept;

/// The bytes the account signature covers: 6, 0 (6, 5 for a hosted device), the
/// details as received, then the device's 32-byte identity key.
[[nodiscard]] std::string account_signature_message(ByteView details, ByteView device_identity_key,
                                                    bool hosted);

/// The bytes the device signature covers: 6, 1 (6, 6 for a hosted device), the
/// details, the device's identity key, then the account's key.
[[nodiscard]] std::string device_signature_message(ByteView details, ByteView device_identity_key,
                                                   ByteView account_key, bool hosted);

/// Re-encodes a received signed identity with the device's own signature in
/// field 4 (replacing any earlier one): the identity this device keeps and
/// attaches to its pre-key messages. Fails when `signed_identity` does not decode.
[[nodiscard]] std::expected<std::string, std::string> add_device_signature(ByteView signed_identity,
                                                                           ByteView device_signature) noexcept;

/// A peer companion's signed identity, checked for what the signature
/// verification needs.
struct PeerIdentity {
  std::string details;
  std::string account_signature;  ///< 64 bytes
  std::string device_signature;   ///< 64 bytes
  std::string account_key;        ///< 32 bytes: from the record, or the key the caller holds
  std::optional<std::uint32_t> raw_id;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint32_t> key_index;
  std::optional<IdentityKind> account_type;
  std::optional<IdentityKind> device_type;
};

/// Why a peer's signed identity cannot be verified.
enum class PeerIdentityError : std::uint8_t {
  undecodable,          ///< the signed identity does not decode
  missing_field,        ///< details or a signature is absent
  bad_signature_size,   ///< a signature is not 64 bytes
  undecodable_details,  ///< the details do not decode
  bad_account_key,      ///< the record's account key is not 32 bytes
  missing_account_key,  ///< no key in the record and none held
};

/// Checks a peer's signed identity; `held_account_key` is used when the record
/// carries no account key (absent or empty).
[[nodiscard]] std::expected<PeerIdentity, PeerIdentityError> check_peer_identity(
    ByteView signed_identity, std::optional<ByteView> held_account_key) noexcept;

}  // namespace ferrule::ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_DEVICE_IDENTITY_H
