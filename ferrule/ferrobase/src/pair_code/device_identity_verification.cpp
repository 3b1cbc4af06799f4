#include "ferrule/ferrobase/src/pair_code/device_identity_verification.h"

#include <algorithm>
#include <string>

#include <openssl/crypto.h>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace ferrule::ferrobase::pair_code {

namespace {

namespace core = libsignal::core;
namespace crypto = libsignal::crypto;
namespace schema = ferrule::ferroschema;
using Kind = PairCryptoError::Kind;

constexpr std::size_t kHmacLength = 32;
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kSignatureLength = 64;

core::ByteView view_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unexpected<PairCryptoError> refuse(Kind kind, std::string text) {
  return std::unexpected(PairCryptoError(kind, std::move(text)));
}

std::unexpected<PairCryptoError> undecodable(const schema::DecodeError& error) {
  return std::unexpected(PairCryptoError(Kind::InternalError, support::box_error(error)));
}

/// Lengths are public; the bytes are compared in constant time.
bool hmac_matches(const std::string& received, const std::array<std::uint8_t, 32>& expected) {
  return received.size() == kHmacLength && CRYPTO_memcmp(received.data(), expected.data(), kHmacLength) == 0;
}

std::expected<VerifiedDeviceIdentity, PairCryptoError> verify(std::span<const std::uint8_t> container,
                                                              const std::array<std::uint8_t, 32>& adv_secret,
                                                              const libsignal::store::KeyPair& identity,
                                                              core::RandomSource& random) {
  schema::ADVHmacContainer hmac_container;
  if (auto decoded = schema::decode_adv_hmac_container(container, hmac_container); !decoded) {
    return undecodable(decoded.error());
  }
  if (!hmac_container.has_details()) return refuse(Kind::InternalError, "HMAC container missing details");
  if (!hmac_container.has_hmac()) return refuse(Kind::InternalError, "HMAC container missing hmac");

  // Container kind 1 (a hosted account) puts 0x06 0x05 before the details.
  const bool hosted_container = hmac_container.has_account_type() && hmac_container.account_type() == 1;
  constexpr std::array<std::uint8_t, 2> kHostedPrefix = {0x06, 0x05};
  const auto& details_bytes = hmac_container.details();
  const auto expected_hmac =
      hosted_container ? crypto::crypto_provider().hmac_sha256_concat(adv_secret, kHostedPrefix, view_of(details_bytes))
                       : crypto::crypto_provider().hmac_sha256(adv_secret, view_of(details_bytes));
  if (!hmac_matches(hmac_container.hmac(), expected_hmac)) {
    return refuse(Kind::HmacMismatch, "ADV signed-device-identity HMAC verification failed");
  }

  schema::ADVSignedDeviceIdentity signed_identity;
  if (auto decoded = schema::decode_adv_signed_device_identity(view_of(details_bytes), signed_identity); !decoded) {
    return undecodable(decoded.error());
  }
  if (!signed_identity.has_details()) return refuse(Kind::InternalError, "ADVSignedDeviceIdentity missing details");
  schema::ADVDeviceIdentity device_identity;
  if (auto decoded = schema::decode_adv_device_identity(view_of(signed_identity.details()), device_identity);
      !decoded) {
    return undecodable(decoded.error());
  }

  const auto& account_key_bytes = signed_identity.account_signature_key();
  if (account_key_bytes.size() != kKeyLength) {
    return std::unexpected(PairCryptoError(
        Kind::InvalidKey, support::box_error(core::SignalError::bad_key_length(account_key_bytes.size()))));
  }
  std::array<std::uint8_t, kKeyLength> account_key{};
  std::copy(account_key_bytes.begin(), account_key_bytes.end(), account_key.begin());

  const auto& account_signature = signed_identity.account_signature();
  if (account_signature.size() != kSignatureLength) {
    return refuse(Kind::SignatureMismatch, "libsignal signature verification failed");
  }
  crypto::Signature signature{};
  std::copy(account_signature.begin(), account_signature.end(), signature.begin());
  const bool hosted_identity = device_identity.has_device_type() && device_identity.device_type() == 1;
  const std::array<std::uint8_t, 2> account_prefix = {0x06, static_cast<std::uint8_t>(hosted_identity ? 0x05 : 0x00)};
  const auto details = view_of(signed_identity.details());
  const core::ByteView account_message[] = {account_prefix, details, identity.public_key};
  if (!crypto::CurvePublicKey(account_key).verify(account_message, signature)) {
    return refuse(Kind::SignatureMismatch, "libsignal signature verification failed");
  }

  if (!device_identity.has_key_index()) return refuse(Kind::InternalError, "ADVDeviceIdentity missing key_index");

  constexpr std::array<std::uint8_t, 2> kDevicePrefix = {0x06, 0x01};
  const core::ByteView device_message[] = {kDevicePrefix, details, identity.public_key, account_key};
  const crypto::CurvePrivateKey own_key(identity.private_key.bytes);
  const auto device_signature = crypto::xeddsa_sign(own_key, device_message, random);
  signed_identity.set_device_signature(device_signature.data(), device_signature.size());

  const auto encoded = schema::encode_adv_signed_device_identity(signed_identity);
  VerifiedDeviceIdentity out;
  out.signed_identity.assign(encoded.begin(), encoded.end());
  out.key_index = device_identity.key_index();
  return out;
}

}  // namespace

std::expected<VerifiedDeviceIdentity, PairCryptoError> verify_device_identity(
    std::span<const std::uint8_t> container, const std::array<std::uint8_t, 32>& adv_secret,
    const libsignal::store::KeyPair& identity, core::RandomSource& random) noexcept {
  try {
    return verify(container, adv_secret, identity, random);
  } catch (...) {
    // Only running out of memory gets here; the container is refused.
    return std::unexpected(PairCryptoError(Kind::InternalError, std::string("out of memory")));
  }
}

std::expected<VerifiedDeviceIdentity, PairCryptoError> verify_device_identity(
    std::span<const std::uint8_t> container, const std::array<std::uint8_t, 32>& adv_secret,
    const libsignal::store::KeyPair& identity) noexcept {
  try {
    auto random = core::ChaChaRandom::seeded_from_thread_rng();
    return verify(container, adv_secret, identity, random);
  } catch (...) {
    return std::unexpected(PairCryptoError(Kind::InternalError, std::string("out of memory")));
  }
}

}  // namespace ferrule::ferrobase::pair_code
