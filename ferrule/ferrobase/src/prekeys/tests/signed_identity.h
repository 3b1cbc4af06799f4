// signed_identity.h - signed device identities made with keys generated in
// the test: an account key pair signs a companion's details and identity
// key, and the companion countersigns (test use).
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_TESTS_SIGNED_IDENTITY_H
#define FERRULE_FERROBASE_SRC_PREKEYS_TESTS_SIGNED_IDENTITY_H

#include <string>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/device_identity.h"

namespace ferrule::ferrobase::prekeys::test {

/// How to build one signed identity; each field breaks one part of it.
struct SignedIdentityParts {
  bool carry_account_key = true;  ///< put the account's key into the record
  bool hosted = false;            ///< a hosted device: both messages in their hosted forms
  bool hosted_account = false;    ///< only the details say hosted (account message 6 5)
  bool hosted_device = false;     ///< only the device message is in its hosted form (6 6)
  bool tamper_account_signature = false;
  bool tamper_details_after_signing = false;
};

inline std::string string_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::string sign_text(const libsignal::store::KeyPair& signer, const std::string& message,
                             libsignal::core::RandomSource& random) {
  namespace crypto = libsignal::crypto;
  const libsignal::core::ByteView pieces[] = {
      libsignal::core::ByteView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())};
  return string_of(crypto::xeddsa_sign(crypto::CurvePrivateKey(signer.private_key.bytes), pieces, random));
}

/// The serialized signed identity of the device whose identity key is
/// `device`, linked by `account`.
inline binary::Bytes make_signed_identity(const libsignal::store::KeyPair& account,
                                          const libsignal::store::KeyPair& device,
                                          libsignal::core::RandomSource& random, SignedIdentityParts parts = {}) {
  namespace schema = ferrule::ferroschema;
  schema::ADVDeviceIdentity details;
  details.set_raw_id(7);
  details.set_timestamp(1'767'225'600);
  details.set_key_index(3);
  const bool hosted_account = parts.hosted || parts.hosted_account;
  const bool hosted_device = parts.hosted || parts.hosted_device;
  if (hosted_account) details.set_device_type(schema::ADVIdentityKind(1));
  const auto details_bytes = details.SerializeAsString();
  const auto details_view = schema::ByteView(reinterpret_cast<const std::uint8_t*>(details_bytes.data()),
                                             details_bytes.size());
  const auto account_message = schema::account_signature_message(details_view, device.public_key, hosted_account);
  const auto device_message =
      schema::device_signature_message(details_view, device.public_key, account.public_key, hosted_device);
  schema::ADVSignedDeviceIdentity identity;
  identity.set_details(details_bytes);
  if (parts.carry_account_key) identity.set_account_signature_key(string_of(account.public_key));
  auto account_signature = sign_text(account, account_message, random);
  if (parts.tamper_account_signature) account_signature[5] = static_cast<char>(account_signature[5] ^ 0x01);
  identity.set_account_signature(account_signature);
  identity.set_device_signature(sign_text(device, device_message, random));
  if (parts.tamper_details_after_signing) {
    details.set_key_index(4);
    identity.set_details(details.SerializeAsString());
  }
  const auto bytes = identity.SerializeAsString();
  return binary::Bytes(bytes.begin(), bytes.end());
}

}  // namespace ferrule::ferrobase::prekeys::test

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_TESTS_SIGNED_IDENTITY_H
