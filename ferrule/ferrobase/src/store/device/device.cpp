#include "ferrule/ferrobase/src/store/device/device.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace ferrule::ferrobase::store::device {

namespace {

namespace crypto = ferrule::ferrobase::libsignal::crypto;
using ferrule::ferrobase::libsignal::core::RandomSource;

/// The largest registration id; ids run from 1 to this value.
constexpr std::uint32_t kMaxRegistrationId = 2'147'483'647;

/// Uniform over 1..kMaxRegistrationId: 31 random bits give 0..2^31-1, the one
/// value above the 2147483647 wanted results (0..2147483646) is drawn again.
std::uint32_t draw_registration_id(RandomSource& random) {
  for (;;) {
    std::array<std::uint8_t, 4> raw{};
    random.fill(raw.data(), raw.size());
    std::uint32_t value = 0;
    for (const std::uint8_t byte : raw) value = (value << 8) | byte;
    value &= 0x7fff'ffffU;
    if (value < kMaxRegistrationId) return value + 1;
  }
}

bool same_key_pair(const KeyPair& a, const KeyPair& b) {
  return a.public_key == b.public_key && a.private_key == b.private_key;
}

bool same_identity(const std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity>& a,
                   const std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity>& b) {
  if (!a || !b) return !a && !b;
  return ferrule::ferroschema::encode_adv_signed_device_identity(*a) ==
         ferrule::ferroschema::encode_adv_signed_device_identity(*b);
}

}  // namespace

std::int64_t wall_millis(const ferrule::ferrobase::support::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

std::array<std::uint8_t, 33> serialized_public_key(const KeyPair& pair) {
  std::array<std::uint8_t, 33> out{};
  out[0] = 0x05;
  std::memcpy(out.data() + 1, pair.public_key.data(), pair.public_key.size());
  return out;
}

bool signed_pre_key_signature_verifies(const Device& device, const KeyPair& identity_key) {
  const auto message = serialized_public_key(device.signed_pre_key);
  const crypto::CurvePublicKey signer(identity_key.public_key);
  return crypto::verify_signature(signer, message, device.signed_pre_key_signature);
}

Device Device::create(RandomSource& random, const ferrule::ferrobase::support::Clock& clock) {
  Device device;
  device.identity_key = KeyPair::generate(random);
  device.signed_pre_key = KeyPair::generate(random);
  device.signed_pre_key_id = 1;
  {
    const crypto::CurvePrivateKey signer(device.identity_key.private_key.bytes);
    const auto message = serialized_public_key(device.signed_pre_key);
    const crypto::ByteView pieces[] = {message};
    device.signed_pre_key_signature = crypto::xeddsa_sign(signer, pieces, random);
  }
  random.fill(device.adv_secret_key.data(), device.adv_secret_key.size());
  device.registration_id = draw_registration_id(random);
  device.noise_key = KeyPair::generate(random);
  device.app_version_primary = kInitialAppVersion[0];
  device.app_version_secondary = kInitialAppVersion[1];
  device.app_version_tertiary = kInitialAppVersion[2];
  device.next_pre_key_id = 1;
  device.last_signed_pre_key_rotation_ms = wall_millis(clock);
  device.pairing_props = default_companion_props();
  return device;
}

void Device::set_device_props(const PairingPropsChange& change) {
  // Always work on a private copy: the current value may be shared with other
  // records or be the process-wide default.
  auto updated = pairing_props ? std::make_shared<ferrule::ferroschema::DeviceProps>(*pairing_props)
                               : std::make_shared<ferrule::ferroschema::DeviceProps>(*default_companion_props());
  if (change.os) updated->set_os(*change.os);
  if (change.version) *updated->mutable_version() = *change.version;
  if (change.platform_type) updated->set_platform_type(*change.platform_type);
  if (change.require_full_sync) updated->set_require_full_sync(*change.require_full_sync);
  if (change.history_sync_config) *updated->mutable_history_sync_config() = *change.history_sync_config;
  pairing_props = std::move(updated);
}

bool operator==(const Device& a, const Device& b) {
  return a.pn == b.pn && a.lid == b.lid && a.registration_id == b.registration_id &&
         same_key_pair(a.noise_key, b.noise_key) && same_key_pair(a.identity_key, b.identity_key) &&
         same_key_pair(a.signed_pre_key, b.signed_pre_key) && a.signed_pre_key_id == b.signed_pre_key_id &&
         a.signed_pre_key_signature == b.signed_pre_key_signature && a.adv_secret_key == b.adv_secret_key &&
         same_identity(a.account, b.account) && a.push_name == b.push_name &&
         a.app_version_primary == b.app_version_primary && a.app_version_secondary == b.app_version_secondary &&
         a.app_version_tertiary == b.app_version_tertiary &&
         a.app_version_last_fetched_ms == b.app_version_last_fetched_ms &&
         a.edge_routing_info == b.edge_routing_info && a.props_hash == b.props_hash &&
         a.next_pre_key_id == b.next_pre_key_id && a.first_unupload_pre_key_id == b.first_unupload_pre_key_id &&
         a.server_has_prekeys == b.server_has_prekeys && a.nct_salt == b.nct_salt &&
         a.server_cert_chain == b.server_cert_chain && a.login_counter == b.login_counter &&
         a.lid_migrated == b.lid_migrated &&
         a.last_signed_pre_key_rotation_ms == b.last_signed_pre_key_rotation_ms &&
         a.read_receipts_disabled == b.read_receipts_disabled &&
         a.server_client_expiration == b.server_client_expiration && a.device_props == b.device_props;
}

}  // namespace ferrule::ferrobase::store::device
