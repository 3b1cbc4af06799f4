#include "ferrule/ferroschema/src/device_identity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferroschema/src/detail/decode_failure.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace ferrule::ferroschema {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

ByteView view_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append(std::string& out, ByteView bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

IdentityKind kind_of(int value) {
  return static_cast<IdentityKind>(value);
}

// The text of an entry point that ran out of memory (short enough to need no
// allocation itself).
constexpr std::string_view kOutOfMemory = "out of memory";

[[nodiscard]] std::expected<PairingIdentity, std::string> open_pairing_container_unguarded(ByteView container, ByteView adv_secret) {
  ADVHmacContainer hmac_container;
  ORVO_TRY_VOID_MAP(decode_adv_hmac_container(container, hmac_container),
                    detail::decode_failure("HMAC container does not decode: "));
  if (!hmac_container.has_details()) return std::unexpected("HMAC container missing details");
  if (!hmac_container.has_hmac()) return std::unexpected("HMAC container missing hmac");

  // A hosted account signs "0x06 0x05" followed by the details.
  std::string input;
  if (hmac_container.has_account_type() && hmac_container.account_type() == ADV_ACCOUNT_TYPE_1)
    input = "\x06\x05";
  input += hmac_container.details();
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha256(), adv_secret.data(), static_cast<int>(adv_secret.size()),
           reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), mac.data(),
           &mac_len) == nullptr ||
      hmac_container.hmac().size() != mac_len ||
      CRYPTO_memcmp(mac.data(), hmac_container.hmac().data(), mac_len) != 0) {
    return std::unexpected("ADV signed-device-identity HMAC verification failed");
  }

  ADVSignedDeviceIdentity signed_identity;
  ORVO_TRY_VOID_MAP(decode_adv_signed_device_identity(view_of(hmac_container.details()), signed_identity),
                    detail::decode_failure("ADVSignedDeviceIdentity does not decode: "));
  if (!signed_identity.has_details()) return std::unexpected("ADVSignedDeviceIdentity missing details");
  ADVDeviceIdentity details;
  ORVO_TRY_VOID_MAP(decode_adv_device_identity(view_of(signed_identity.details()), details),
                    detail::decode_failure("ADVDeviceIdentity does not decode: "));
  if (!details.has_key_index()) return std::unexpected("ADVDeviceIdentity missing key_index");
  if (signed_identity.account_signature_key().size() != kKeySize) {
    return std::unexpected("ADVSignedDeviceIdentity account signature key is not 32 bytes");
  }
  if (signed_identity.account_signature().size() != kSignatureSize) {
    return std::unexpected("ADVSignedDeviceIdentity account signature is not 64 bytes");
  }

  PairingIdentity out;
  out.signed_identity = hmac_container.details();
  out.details = signed_identity.details();
  out.account_signature_key = signed_identity.account_signature_key();
  out.account_signature = signed_identity.account_signature();
  out.key_index = details.key_index();
  if (details.has_device_type()) out.device_type = kind_of(details.device_type());
  if (hmac_container.has_account_type()) out.account_type = kind_of(hmac_container.account_type());
  return out;
}

[[nodiscard]] std::expected<std::string, std::string> add_device_signature_unguarded(ByteView signed_identity,
                                                                       ByteView device_signature) {
  ADVSignedDeviceIdentity identity;
  ORVO_TRY_VOID_MAP(decode_adv_signed_device_identity(signed_identity, identity),
                    detail::decode_failure("ADVSignedDeviceIdentity does not decode: "));
  identity.set_device_signature(device_signature.data(), device_signature.size());
  return encode_adv_signed_device_identity(identity);
}

[[nodiscard]] std::expected<PeerIdentity, PeerIdentityError> check_peer_identity_unguarded(
    ByteView signed_identity, std::optional<ByteView> held_account_key) {
  ADVSignedDeviceIdentity identity;
  if (!decode_adv_signed_device_identity(signed_identity, identity)) {
    return std::unexpected(PeerIdentityError::undecodable);
  }
  if (!identity.has_details() || !identity.has_account_signature() || !identity.has_device_signature()) {
    return std::unexpected(PeerIdentityError::missing_field);
  }
  if (identity.account_signature().size() != kSignatureSize ||
      identity.device_signature().size() != kSignatureSize) {
    return std::unexpected(PeerIdentityError::bad_signature_size);
  }
  ADVDeviceIdentity details;
  if (!decode_adv_device_identity(view_of(identity.details()), details)) {
    return std::unexpected(PeerIdentityError::undecodable_details);
  }

  PeerIdentity out;
  if (identity.has_account_signature_key() && !identity.account_signature_key().empty()) {
    if (identity.account_signature_key().size() != kKeySize)
      return std::unexpected(PeerIdentityError::bad_account_key);
    out.account_key = identity.account_signature_key();
  } else if (held_account_key) {
    append(out.account_key, *held_account_key);
  } else {
    return std::unexpected(PeerIdentityError::missing_account_key);
  }
  out.details = identity.details();
  out.account_signature = identity.account_signature();
  out.device_signature = identity.device_signature();
  if (details.has_raw_id()) out.raw_id = details.raw_id();
  if (details.has_timestamp()) out.timestamp = details.timestamp();
  if (details.has_key_index()) out.key_index = details.key_index();
  if (details.has_account_type()) out.account_type = kind_of(details.account_type());
  if (details.has_device_type()) out.device_type = kind_of(details.device_type());
  return out;
}

}  // namespace

std::string account_signature_message(ByteView details, ByteView device_identity_key, bool hosted) {
  std::string out{'\x06', hosted ? '\x05' : '\x00'};
  out.reserve(2 + details.size() + device_identity_key.size());
  append(out, details);
  append(out, device_identity_key);
  return out;
}

std::string device_signature_message(ByteView details, ByteView device_identity_key, ByteView account_key,
                                     bool hosted) {
  std::string out{'\x06', hosted ? '\x06' : '\x01'};
  out.reserve(2 + details.size() + device_identity_key.size() + account_key.size());
  append(out, details);
  append(out, device_identity_key);
  append(out, account_key);
  return out;
}

// [SECTION] entry points: no exception leaves them

std::expected<PairingIdentity, std::string> open_pairing_container(ByteView container, ByteView adv_secret) noexcept {
  return ferrule::ferrobase::support::guard_allocation([&] { return open_pairing_container_unguarded(container, adv_secret); },
                                  [] { return std::string(kOutOfMemory); });
}

std::expected<std::string, std::string> add_device_signature(ByteView signed_identity,
                                                             ByteView device_signature) noexcept {
  return ferrule::ferrobase::support::guard_allocation([&] { return add_device_signature_unguarded(signed_identity, device_signature); },
                                  [] { return std::string(kOutOfMemory); });
}

std::expected<PeerIdentity, PeerIdentityError> check_peer_identity(ByteView signed_identity,
                                                                   std::optional<ByteView> held_account_key) noexcept {
  // Running out of memory is reported like any other record that cannot be
  // read.
  return ferrule::ferrobase::support::guard_allocation([&] { return check_peer_identity_unguarded(signed_identity, held_account_key); },
                                  [] { return PeerIdentityError::undecodable; });
}

}  // namespace ferrule::ferroschema
