// prekey_bundle_error.h - why one device's entry of a pre-key answer was
// refused, or why the whole answer was (no <list>).
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_PREKEY_BUNDLE_ERROR_H
#define FERRULE_FERROBASE_SRC_PREKEYS_PREKEY_BUNDLE_ERROR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrule::ferrobase::prekeys {

class PrekeyBundleError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t {
    ListNotFound,
    ExpectedBytes,
    RegistrationIdLength,
    IdentityKeyLength,
    MissingPreKeyValue,
    PreKeyValueLength,
    MissingSignedPreKey,
    SignedPreKeyMissingIdOrValue,
    MissingSignature,
    SignatureLength,
    BadSignedPreKeySignature,
    DeviceIdentityInvalid,
    DeviceIdentityMissing,
    DeviceIdentityUnverifiable,
  };

  [[nodiscard]] static PrekeyBundleError list_not_found() { return PrekeyBundleError(Kind::ListNotFound); }
  [[nodiscard]] static PrekeyBundleError expected_bytes() { return PrekeyBundleError(Kind::ExpectedBytes); }
  [[nodiscard]] static PrekeyBundleError registration_id_length() {
    return PrekeyBundleError(Kind::RegistrationIdLength);
  }
  [[nodiscard]] static PrekeyBundleError identity_key_length(std::size_t got) {
    return PrekeyBundleError(Kind::IdentityKeyLength, std::to_string(got));
  }
  [[nodiscard]] static PrekeyBundleError missing_pre_key_value() { return PrekeyBundleError(Kind::MissingPreKeyValue); }
  [[nodiscard]] static PrekeyBundleError pre_key_value_length() { return PrekeyBundleError(Kind::PreKeyValueLength); }
  [[nodiscard]] static PrekeyBundleError missing_signed_pre_key() {
    return PrekeyBundleError(Kind::MissingSignedPreKey);
  }
  [[nodiscard]] static PrekeyBundleError signed_pre_key_missing_id_or_value() {
    return PrekeyBundleError(Kind::SignedPreKeyMissingIdOrValue);
  }
  [[nodiscard]] static PrekeyBundleError missing_signature() { return PrekeyBundleError(Kind::MissingSignature); }
  [[nodiscard]] static PrekeyBundleError signature_length() { return PrekeyBundleError(Kind::SignatureLength); }
  [[nodiscard]] static PrekeyBundleError bad_signed_pre_key_signature() {
    return PrekeyBundleError(Kind::BadSignedPreKeySignature);
  }
  /// `jid_text`: the companion's JID text.
  [[nodiscard]] static PrekeyBundleError device_identity_invalid(std::string jid_text) {
    return PrekeyBundleError(Kind::DeviceIdentityInvalid, std::move(jid_text));
  }

  /// A companion's entry without a signed identity; `jid_text` names it.
  [[nodiscard]] static PrekeyBundleError device_identity_missing(std::string jid_text) {
    return PrekeyBundleError(Kind::DeviceIdentityMissing, std::move(jid_text));
  }
  /// A companion whose signed identity carries no account key while the
  /// caller knows none either; `jid_text` names it.
  [[nodiscard]] static PrekeyBundleError device_identity_unverifiable(std::string jid_text) {
    return PrekeyBundleError(Kind::DeviceIdentityUnverifiable, std::move(jid_text));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The fixed text of the kind, with its detail where it has one.
  [[nodiscard]] std::string message() const;
  /// The kind's name, with its detail in parentheses where it has one:
  /// `IdentityKeyLength(33)`, `DeviceIdentityInvalid("1:2@...")`.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const PrekeyBundleError&, const PrekeyBundleError&) = default;

 private:
  explicit PrekeyBundleError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace ferrule::ferrobase::prekeys

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_PREKEY_BUNDLE_ERROR_H
