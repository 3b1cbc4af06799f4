// prekey_bundle_error.cpp - the texts of the pre-key answer's errors.
#include "ferrule/ferrobase/src/prekeys/prekey_bundle_error.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::prekeys {

std::string PrekeyBundleError::message() const {
  switch (kind_) {
    case Kind::ListNotFound:
      return "<list> not found in pre-key response";
    case Kind::ExpectedBytes:
      return "Expected bytes in node content";
    case Kind::RegistrationIdLength:
      return "Invalid registration ID length";
    case Kind::IdentityKeyLength:
      return "Invalid identity key length: got " + detail_ + ", expected 32";
    case Kind::MissingPreKeyValue:
      return "Missing pre-key value";
    case Kind::PreKeyValueLength:
      return "Invalid pre-key value length";
    case Kind::MissingSignedPreKey:
      return "Missing signed prekey";
    case Kind::SignedPreKeyMissingIdOrValue:
      return "Signed pre-key is missing ID or value";
    case Kind::MissingSignature:
      return "Missing signed pre-key signature";
    case Kind::SignatureLength:
      return "Invalid signature length";
    case Kind::BadSignedPreKeySignature:
      return "Signed pre-key signature does not verify against the identity key";
    case Kind::DeviceIdentityInvalid:
      return "device-identity ADV validation failed for companion " + detail_;
    case Kind::DeviceIdentityMissing:
      return "prekey bundle for companion " + detail_ + " omits <device-identity>";
    case Kind::DeviceIdentityUnverifiable:
      return "prekey bundle for companion " + detail_ +
             " omits account_signature_key and no stored account identity is known";
  }
  return "unknown pre-key bundle error";
}

std::string PrekeyBundleError::debug_string() const {
  namespace support = ferrule::ferrobase::support;
  switch (kind_) {
    case Kind::ListNotFound:
      return "ListNotFound";
    case Kind::ExpectedBytes:
      return "ExpectedBytes";
    case Kind::RegistrationIdLength:
      return "RegistrationIdLength";
    case Kind::IdentityKeyLength:
      return support::debug_tuple("IdentityKeyLength", detail_);
    case Kind::MissingPreKeyValue:
      return "MissingPreKeyValue";
    case Kind::PreKeyValueLength:
      return "PreKeyValueLength";
    case Kind::MissingSignedPreKey:
      return "MissingSignedPreKey";
    case Kind::SignedPreKeyMissingIdOrValue:
      return "SignedPreKeyMissingIdOrValue";
    case Kind::MissingSignature:
      return "MissingSignature";
    case Kind::SignatureLength:
      return "SignatureLength";
    case Kind::BadSignedPreKeySignature:
      return "BadSignedPreKeySignature";
    case Kind::DeviceIdentityInvalid:
      return support::debug_tuple("DeviceIdentityInvalid", support::debug_quoted(detail_));
    case Kind::DeviceIdentityMissing:
      return support::debug_tuple("DeviceIdentityMissing", support::debug_quoted(detail_));
    case Kind::DeviceIdentityUnverifiable:
      return support::debug_tuple("DeviceIdentityUnverifiable", support::debug_quoted(detail_));
  }
  return "Unknown";
}

}  // namespace ferrule::ferrobase::prekeys
