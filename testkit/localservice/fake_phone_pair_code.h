// fake_phone_pair_code.h - the phone's pair-success identity in every shape
// a companion must check: the regular container of FakePhone, and
// containers that differ in one point each (container kind, identity kind,
// a wrong HMAC, a key or signature of the wrong size, another account's
// signature, a missing key index), signed with the same account key as the
// FakePhone made from the same KeySource.
//
//   ContainerShape shape{.companion_identity_key = id, .adv_secret = secret};
//   shape.container_kind = 1;                    // hosted container: 0x06 0x05 before the details
//   const auto bytes = shaped_device_identity_container(KeySource::from_seed("t"), shape);
//
// Test infrastructure: what the phone computes, no stanzas.
#ifndef TESTKIT_LOCALSERVICE_FAKE_PHONE_PAIR_CODE_H
#define TESTKIT_LOCALSERVICE_FAKE_PHONE_PAIR_CODE_H

#include <cstdint>
#include <optional>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// One pair-success container; every field but the two keys has the value
/// of a regular container by default.
struct ContainerShape {
  Key32 companion_identity_key{};
  /// The HMAC key: the secret the companion shares with the phone.
  Key32 adv_secret{};
  /// Field 3 of the container (0..2 on the wire); absent when none. Kind 1
  /// puts 0x06 0x05 before the details in the HMAC.
  std::optional<std::uint32_t> container_kind;
  /// Field 5 of the device identity; 1 makes the account sign with 0x06 0x05.
  std::optional<std::uint32_t> identity_kind;
  /// Put 0x06 0x05 before the details in the HMAC (true) or not (false)
  /// whatever the container kind says.
  std::optional<bool> hmac_hosted_prefix;
  /// Sign with the account prefix 0x06 0x05 (true) or 0x06 0x00 (false)
  /// whatever the identity kind says.
  std::optional<bool> account_hosted_prefix;
  /// Field 4 of the device identity (carried along, signs nothing different).
  std::optional<std::uint32_t> account_kind;
  std::optional<std::uint32_t> key_index = 1;
  /// Sign with the account key of this label instead of "account-identity"
  /// (the container then names that account's key).
  std::optional<std::string> signing_label;
  /// Name this key in the container while signing with the regular one.
  std::optional<Bytes> account_key_override;
  /// Cut or extend the account signature to this many bytes (extension with
  /// zeros); none keeps its 64 bytes; 0 leaves the field out.
  std::optional<std::size_t> signature_length;
  /// Cut or extend the HMAC to this many bytes.
  std::optional<std::size_t> hmac_length;
  /// Flip one bit of the HMAC.
  bool corrupt_hmac = false;
  /// Flip one bit of the account signature.
  bool corrupt_signature = false;
  /// A device signature already in the identity (the companion replaces it).
  std::optional<Bytes> stale_device_signature;
  /// Leave out the container's details or hmac.
  bool omit_details = false;
  bool omit_hmac = false;
};

/// The container of `shape`, its account key taken from `keys`.
[[nodiscard]] Bytes shaped_device_identity_container(const KeySource& keys, const ContainerShape& shape);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_FAKE_PHONE_PAIR_CODE_H
