// fake_phone.h - the primary phone's side of linking a companion, for
// tests: the account identity that signs the companion's device identity,
// the check of the companion's countersignature, and the primary's half of
// pairing by code.
//
//   auto phone = FakePhone::create(KeySource::from_seed("t"), 15551230001);
//   // pairing by code: the companion's hello carries its wrapped key
//   ORVO_TRY(hello, phone.accept_code(wrapped_companion_ephemeral, "ABCD2345"));
//   // ... the companion's finish carries its wrapped key bundle
//   ORVO_TRY(bundle, phone.open_key_bundle(wrapped_bundle));
//   const auto container = phone.device_identity_container({.companion_identity_key = bundle.companion_identity_key,
//                                                           .adv_secret = bundle.adv_secret});
//   // the companion answers pair-success with its countersigned identity
//   ORVO_TRY_VOID(phone.check_device_signature(signed_identity, bundle.companion_identity_key));
//
// The stanzas around these steps are the rules' business; this class only
// does what the phone computes.
#ifndef TESTKIT_LOCALSERVICE_FAKE_PHONE_H
#define TESTKIT_LOCALSERVICE_FAKE_PHONE_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// The iterations of the pair code's key derivation (PBKDF2-HMAC-SHA256).
inline constexpr int kPairCodeIterations = 131'072;
/// Lengths of the wrapped ephemeral key and the wrapped key bundle.
inline constexpr std::size_t kWrappedKeyLength = 80;
inline constexpr std::size_t kWrappedBundleLength = 156;

/// Why the phone refused what the companion sent.
struct PhoneError {
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

/// A refusal of the phone saying `text`.
[[nodiscard]] inline std::unexpected<PhoneError> refuse(std::string text) {
  return std::unexpected(PhoneError{std::move(text)});
}

/// What the account signs about a companion.
struct DeviceIdentityRequest {
  Key32 companion_identity_key{};
  /// The secret the companion shares with the phone (QR code or pair code).
  Key32 adv_secret{};
  std::uint32_t key_index = 1;
  std::uint32_t raw_id = 1;
  std::uint64_t timestamp = 1'767'225'600;
  /// A hosted account: the HMAC and the account signature take the 0x06
  /// 0x05 prefix.
  bool hosted = false;
};

/// The primary's answer to a companion hello: its wrapped ephemeral key.
struct PrimaryHello {
  Bytes wrapped_primary_ephemeral;
  Key32 primary_identity_key{};
};

/// What the phone reads from the companion's key bundle.
struct OpenedBundle {
  Key32 companion_identity_key{};
  Key32 adv_secret{};
};

class FakePhone {
 public:
  /// The account `phone_number`, identity from `keys` ("account-identity").
  [[nodiscard]] static FakePhone create(const KeySource& keys, std::uint64_t phone_number);

  [[nodiscard]] std::uint64_t phone_number() const noexcept { return phone_number_; }
  /// The account's identity key (Curve25519, Montgomery form).
  [[nodiscard]] const Key32& account_identity_key() const noexcept { return account_.montgomery_public; }

  /// The content of pair-success's <device-identity>: the companion's
  /// identity signed by the account in an HMAC container keyed with the ADV
  /// secret.
  [[nodiscard]] Bytes device_identity_container(const DeviceIdentityRequest& request) const;

  /// Checks the signed identity the companion sends back: the account's
  /// parts unchanged and a device signature by `companion_identity_key`.
  [[nodiscard]] std::expected<void, PhoneError> check_device_signature(ByteView signed_identity,
                                                                       const Key32& companion_identity_key) const;

  /// The code typed on the phone unwraps the companion's ephemeral key; the
  /// phone answers with its own ephemeral key wrapped under the same code.
  [[nodiscard]] std::expected<PrimaryHello, PhoneError> accept_code(ByteView wrapped_companion_ephemeral,
                                                                    std::string_view code);

  /// Opens the companion's key bundle (after accept_code) and derives the
  /// ADV secret both sides now share.
  [[nodiscard]] std::expected<OpenedBundle, PhoneError> open_key_bundle(ByteView wrapped_bundle) const;

 private:
  FakePhone(SigningKeyPair account, std::uint64_t phone_number)
      : account_(std::move(account)), phone_number_(phone_number) {}

  SigningKeyPair account_;
  std::uint64_t phone_number_;
  std::optional<Key32> companion_ephemeral_;
  std::optional<DhKeyPair> primary_ephemeral_;
};

/// Wraps a 32-byte public key under `code`: salt (32), counter block (16),
/// then the key encrypted with AES-256-CTR under PBKDF2(code, salt).
[[nodiscard]] Bytes wrap_with_code(const Key32& public_key, std::string_view code);
/// The inverse; no integrity check, so a wrong code gives a wrong key.
[[nodiscard]] std::expected<Key32, PhoneError> unwrap_with_code(ByteView wrapped, std::string_view code);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_FAKE_PHONE_H
