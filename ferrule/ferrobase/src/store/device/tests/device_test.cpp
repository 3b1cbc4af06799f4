// The device record: creation of a new record and its equality.
#include "ferrule/ferrobase/src/store/device/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"

namespace ferrule::ferrobase::store::device {
namespace {

using ferrule::ferrobase::libsignal::core::ChaChaRandom;
using ferrule::ferrobase::libsignal::core::RandomSource;
using ferrule::ferrobase::support::ManualClock;

/// A random source that hands out the given bytes first, then a running
/// counter (never the same byte twice in a row).
class ScriptedRandom final : public RandomSource {
 public:
  void fill(std::uint8_t* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) {
      if (!script_.empty()) {
        out[i] = script_.front();
        script_.pop_front();
      } else {
        out[i] = next_++;
      }
      ++drawn_;
    }
  }
  [[nodiscard]] std::size_t drawn() const { return drawn_; }
  void append(const std::vector<std::uint8_t>& bytes) { script_.insert(script_.end(), bytes.begin(), bytes.end()); }

 private:
  std::deque<std::uint8_t> script_;
  std::uint8_t next_ = 0;
  std::size_t drawn_ = 0;
};

ChaChaRandom seeded(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return ChaChaRandom(seed);
}

std::int64_t millis_of(const ManualClock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

/// Whether the pair's public key is the X25519 public key of its private key.
bool is_consistent(const KeyPair& pair) {
  const ferrule::ferrobase::libsignal::crypto::CurvePrivateKey key(pair.private_key.bytes);
  return key.public_key() == pair.public_key;
}

TEST(DeviceCreateTest, ANewRecordIsUnpairedWithItsInitialCountersAndTheClocksTime) {
  ManualClock clock;
  clock.advance(std::chrono::milliseconds(1234));
  auto random = seeded(1);
  const Device device = Device::create(random, clock);

  EXPECT_EQ(device.signed_pre_key_id, 1u);
  EXPECT_EQ(device.next_pre_key_id, 1u);
  EXPECT_EQ(device.first_unupload_pre_key_id, 0u);
  EXPECT_EQ(device.app_version_primary, 2u);
  EXPECT_EQ(device.app_version_secondary, 3000u);
  EXPECT_EQ(device.app_version_tertiary, 1045368834u);
  EXPECT_EQ(device.app_version_last_fetched_ms, 0);
  EXPECT_EQ(device.last_signed_pre_key_rotation_ms, millis_of(clock));
  EXPECT_EQ(device.last_signed_pre_key_rotation_ms % 1000, 234);
  EXPECT_GE(device.registration_id, 1u);
  EXPECT_LE(device.registration_id, 2147483647u);

  EXPECT_FALSE(device.pn);
  EXPECT_FALSE(device.lid);
  EXPECT_EQ(device.account, nullptr);
  EXPECT_TRUE(device.push_name.empty());
  EXPECT_FALSE(device.edge_routing_info);
  EXPECT_FALSE(device.props_hash);
  EXPECT_FALSE(device.nct_salt);
  EXPECT_FALSE(device.server_cert_chain);
  EXPECT_FALSE(device.server_client_expiration);
  EXPECT_FALSE(device.server_has_prekeys);
  EXPECT_FALSE(device.lid_migrated);
  EXPECT_FALSE(device.read_receipts_disabled);
  EXPECT_EQ(device.login_counter, 0u);
  EXPECT_EQ(device.device_props, DeviceProps{});

  for (const KeyPair* pair : {&device.noise_key, &device.identity_key, &device.signed_pre_key}) {
    EXPECT_TRUE(is_consistent(*pair));
  }
  EXPECT_TRUE(signed_pre_key_signature_verifies(device, device.identity_key));
  // Checked with the engine directly: the signed message is 0x05 + the key.
  std::array<std::uint8_t, 33> message{0x05};
  std::copy(device.signed_pre_key.public_key.begin(), device.signed_pre_key.public_key.end(), message.begin() + 1);
  const ferrule::ferrobase::libsignal::crypto::CurvePublicKey signer(device.identity_key.public_key);
  EXPECT_TRUE(ferrule::ferrobase::libsignal::crypto::verify_signature(signer, message, device.signed_pre_key_signature));
  message[0] = 0x06;
  EXPECT_FALSE(ferrule::ferrobase::libsignal::crypto::verify_signature(signer, message, device.signed_pre_key_signature));
}

TEST(DeviceCreateTest, DefaultDevicePropsAreTheDesktopClientsProperties) {
  const DeviceProps props;
  EXPECT_EQ(props.os, "Desktop");
  EXPECT_EQ(props.version, "0.1.0");
  EXPECT_EQ(props.language, "en");
  EXPECT_EQ(props.country, "US");
  EXPECT_EQ(props.platform_code, 14);
  EXPECT_TRUE(props.has_web_info);
  EXPECT_FALSE(props.login_flag);
}

TEST(DeviceCreateTest, TwoRecordsDifferAndEachSignatureVerifiesOnlyWithItsOwnIdentityKey) {
  ManualClock clock;
  auto first_random = seeded(1);
  auto second_random = seeded(2);
  const Device first = Device::create(first_random, clock);
  const Device second = Device::create(second_random, clock);

  EXPECT_NE(first.identity_key.public_key, second.identity_key.public_key);
  EXPECT_NE(first.signed_pre_key.public_key, second.signed_pre_key.public_key);
  EXPECT_NE(first.noise_key.public_key, second.noise_key.public_key);
  EXPECT_NE(first.registration_id, second.registration_id);
  EXPECT_FALSE(first.adv_secret_key == second.adv_secret_key);
  EXPECT_FALSE(first == second);

  EXPECT_TRUE(signed_pre_key_signature_verifies(first, first.identity_key));
  EXPECT_TRUE(signed_pre_key_signature_verifies(second, second.identity_key));
  EXPECT_FALSE(signed_pre_key_signature_verifies(first, second.identity_key));
  EXPECT_FALSE(signed_pre_key_signature_verifies(second, first.identity_key));
  // The signature covers the signed pre-key: another key under it fails.
  Device swapped = first;
  swapped.signed_pre_key = second.signed_pre_key;
  EXPECT_FALSE(signed_pre_key_signature_verifies(swapped, first.identity_key));
}

TEST(DeviceCreateTest, TheSameSeedAndClockGiveTheSameRecord) {
  ManualClock clock;
  auto first_random = seeded(9);
  auto second_random = seeded(9);
  EXPECT_TRUE(Device::create(first_random, clock) == Device::create(second_random, clock));
}

TEST(DeviceCreateTest, KeysSignatureNonceSecretRegistrationIdAndNoiseKeyAreDrawnInThatOrder) {
  ManualClock clock;
  ScriptedRandom random;
  const Device device = Device::create(random, clock);
  // 32 identity + 32 signed pre-key + 64 nonce + 32 secret + 4 id + 32 noise.
  EXPECT_EQ(random.drawn(), 196u);
  // The counter source hands out byte i at draw position i (mod 256).
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(device.adv_secret_key[i], static_cast<std::uint8_t>(128 + i)) << i;
  // Registration id bytes 160..163 = a0 a1 a2 a3, top bit dropped, plus 1.
  EXPECT_EQ(device.registration_id, 0x20a1a2a3u + 1);
  // Private keys are the drawn bytes, clamped.
  EXPECT_EQ(device.identity_key.private_key[1], 1);
  EXPECT_EQ(device.signed_pre_key.private_key[1], 33);
  EXPECT_EQ(device.noise_key.private_key[1], 165);
}

TEST(DeviceCreateTest, RegistrationIdsAreUniformOverOneTo2147483647) {
  const struct {
    std::vector<std::uint8_t> draws;
    std::uint32_t id;
    std::size_t draws_used;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 1u, 4},
      {{0x7f, 0xff, 0xff, 0xfe}, 2147483647u, 4},
      {{0xff, 0xff, 0xff, 0xfe}, 2147483647u, 4},  // the top bit is not used
      {{0x80, 0x00, 0x00, 0x05}, 6u, 4},
      // 0x7fffffff would give 2147483648: drawn again.
      {{0x7f, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x05}, 6u, 8},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x01, 0x00}, 257u, 12},
  };
  ManualClock clock;
  for (const auto& c : cases) {
    ScriptedRandom random;
    // Everything before the registration id: 160 bytes of ones.
    random.append(std::vector<std::uint8_t>(160, 0x01));
    random.append(c.draws);
    const Device device = Device::create(random, clock);
    EXPECT_EQ(device.registration_id, c.id);
    EXPECT_EQ(random.drawn(), 160 + c.draws_used + 32);
  }
}

// [EQUALITY]

ferrule::ferroschema::ADVSignedDeviceIdentity identity(const char* details) {
  ferrule::ferroschema::ADVSignedDeviceIdentity out;
  out.set_details(details);
  out.set_account_signature_key(std::string(32, 'k'));
  out.set_account_signature(std::string(64, 's'));
  out.set_device_signature(std::string(64, 'd'));
  return out;
}

Device full_record() {
  ManualClock clock;
  auto random = seeded(3);
  Device device = Device::create(random, clock);
  device.pn = Jid::parse("15551234567@u.zaravuzu.net").value();
  device.lid = Jid::parse("100000000000001@lid").value();
  device.account = std::make_shared<const ferrule::ferroschema::ADVSignedDeviceIdentity>(identity("details"));
  device.push_name = "Ada";
  device.edge_routing_info = Bytes{1, 2};
  device.props_hash = "hash";
  device.nct_salt = Bytes{3};
  device.server_cert_chain = ServerCertChain{{{}, 1, 2}, {{}, 3, 4}, true};
  device.server_client_expiration = ServerClientExpiration{-5, {2, 3000, 1}};
  return device;
}

TEST(DeviceEqualityTest, EveryFieldTakesPartAndIdentitiesCompareByTheirBytes) {
  const Device base = full_record();
  Device same = base;
  same.account = std::make_shared<const ferrule::ferroschema::ADVSignedDeviceIdentity>(identity("details"));
  EXPECT_TRUE(same == base);  // another object with the same bytes

  const std::vector<std::pair<const char*, std::function<void(Device&)>>> changes = {
      {"pn", [](Device& d) { d.pn.reset(); }},
      {"lid", [](Device& d) { d.lid = Jid::parse("100000000000002@lid").value(); }},
      {"registration_id", [](Device& d) { ++d.registration_id; }},
      {"noise public", [](Device& d) { d.noise_key.public_key[0] ^= 1; }},
      {"noise private", [](Device& d) { d.noise_key.private_key[0] ^= 8; }},
      {"identity private", [](Device& d) { d.identity_key.private_key[5] ^= 1; }},
      {"signed pre-key public", [](Device& d) { d.signed_pre_key.public_key[31] ^= 1; }},
      {"signed_pre_key_id", [](Device& d) { d.signed_pre_key_id = 2; }},
      {"signature", [](Device& d) { d.signed_pre_key_signature[63] ^= 1; }},
      {"adv secret", [](Device& d) { d.adv_secret_key[0] ^= 1; }},
      {"account bytes",
       [](Device& d) {
         d.account = std::make_shared<const ferrule::ferroschema::ADVSignedDeviceIdentity>(identity("other"));
       }},
      {"account absent", [](Device& d) { d.account.reset(); }},
      {"push_name", [](Device& d) { d.push_name = "Bob"; }},
      {"primary", [](Device& d) { ++d.app_version_primary; }},
      {"secondary", [](Device& d) { ++d.app_version_secondary; }},
      {"tertiary", [](Device& d) { ++d.app_version_tertiary; }},
      {"fetched", [](Device& d) { ++d.app_version_last_fetched_ms; }},
      {"edge routing", [](Device& d) { d.edge_routing_info.reset(); }},
      {"props hash", [](Device& d) { d.props_hash = "other"; }},
      {"next pre-key", [](Device& d) { ++d.next_pre_key_id; }},
      {"first unuploaded", [](Device& d) { ++d.first_unupload_pre_key_id; }},
      {"server has pre-keys", [](Device& d) { d.server_has_prekeys = true; }},
      {"nct salt", [](Device& d) { d.nct_salt = Bytes{}; }},
      {"chain", [](Device& d) { d.server_cert_chain->leaf.not_after = 5; }},
      {"login counter", [](Device& d) { ++d.login_counter; }},
      {"lid migrated", [](Device& d) { d.lid_migrated = true; }},
      {"rotation", [](Device& d) { ++d.last_signed_pre_key_rotation_ms; }},
      {"read receipts", [](Device& d) { d.read_receipts_disabled = true; }},
      {"expiration", [](Device& d) { d.server_client_expiration->version[2] = 9; }},
      {"props", [](Device& d) { d.device_props.os = "Other"; }},
  };
  for (const auto& [name, change] : changes) {
    Device changed = base;
    change(changed);
    EXPECT_FALSE(changed == base) << name;
    EXPECT_FALSE(base == changed) << name;
  }
}

TEST(DeviceEqualityTest, SerializedPublicKeyIsTheTypeByteAndTheKey) {
  KeyPair pair;
  pair.public_key.fill(0xab);
  const auto serialized = serialized_public_key(pair);
  EXPECT_EQ(serialized[0], 0x05);
  for (std::size_t i = 1; i < serialized.size(); ++i) EXPECT_EQ(serialized[i], 0xab) << i;
}

}  // namespace
}  // namespace ferrule::ferrobase::store::device
