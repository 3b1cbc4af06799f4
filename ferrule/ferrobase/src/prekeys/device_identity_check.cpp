// device_identity_check.cpp - verifying a companion's signed identity.
#include "ferrule/ferrobase/src/prekeys/device_identity_check.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/src/device_identity.h"

namespace ferrule::ferrobase::prekeys {
namespace {

namespace crypto = ferrule::ferrobase::libsignal::crypto;
namespace schema = ferrule::ferroschema;

/// The device number the service gives hosted devices.
constexpr std::uint16_t kHostedDeviceNumber = 99;

binary::ByteView view_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(const std::string& text) {
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), text.data(), N);
  return out;
}

bool verifies(const PublicKey32& key, const std::string& message, const std::string& signature) {
  return crypto::verify_signature(crypto::CurvePublicKey(key), view_of(message), array_of<64>(signature));
}

}  // namespace

bool is_hosted_device(const binary::Jid& device) noexcept {
  return device.server == binary::JidServer::Hosted || device.server == binary::JidServer::HostedLid ||
         device.device == kHostedDeviceNumber;
}

DeviceIdentityVerdict verify_device_identity(binary::ByteView signed_identity, const PublicKey32& identity_key,
                                             const std::optional<PublicKey32>& known_account_key,
                                             const binary::Jid& device) noexcept {
  std::optional<binary::ByteView> held;
  if (known_account_key) held = binary::ByteView(*known_account_key);
  const auto peer = schema::check_peer_identity(signed_identity, held);
  if (!peer) {
    return peer.error() == schema::PeerIdentityError::missing_account_key ? DeviceIdentityVerdict::NoAccountKey
                                                                          : DeviceIdentityVerdict::Invalid;
  }
  // check_peer_identity hands back exactly 32 bytes of key and 64 of each
  // signature; anything else is a record this check cannot trust.
  if (peer->account_key.size() != 32 || peer->account_signature.size() != 64 ||
      peer->device_signature.size() != 64) {
    return DeviceIdentityVerdict::Invalid;
  }
  const auto account_key = array_of<32>(peer->account_key);
  if (known_account_key && *known_account_key != account_key) return DeviceIdentityVerdict::Invalid;

  try {
    // The account signed the hosted form when its details call the device
    // hosted; the device countersigns the hosted form when its address is
    // a hosted one. The two can differ, and each is checked as signed.
    const bool hosted_details = peer->device_type == schema::IdentityKind::hosted;
    const bool hosted_address = is_hosted_device(device);
    const auto details = view_of(peer->details);
    const auto account_message = schema::account_signature_message(details, identity_key, hosted_details);
    if (!verifies(account_key, account_message, peer->account_signature)) return DeviceIdentityVerdict::Invalid;
    const auto device_message = schema::device_signature_message(details, identity_key, account_key, hosted_address);
    if (!verifies(identity_key, device_message, peer->device_signature)) return DeviceIdentityVerdict::Invalid;
  } catch (...) {
    // Building the signed messages allocates; running out of memory refuses
    // the identity rather than escaping a reader of outside input.
    return DeviceIdentityVerdict::Invalid;
  }
  return DeviceIdentityVerdict::Valid;
}

}  // namespace ferrule::ferrobase::prekeys
