// The device record: creation of a new record, its pairing properties and
// its equality.
#include "ferrule/ferrobase/src/store/device/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"

namespace ferrule::ferrobase::store::device {
namespace {

namespace schema = ferrule::ferroschema;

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

std::int64_t clock_millis(const ManualClock& clock) {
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
  EXPECT_EQ(device.last_signed_pre_key_rotation_ms, clock_millis(clock));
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

/// The encoded form of a message, to compare two protobuf values.
std::string encoded(const google::protobuf::Message& message) { return message.SerializeAsString(); }

Device new_device() {
  ManualClock clock;
  auto random = seeded(5);
  return Device::create(random, clock);
}

TEST(DevicePairingPropsTest, ANewRecordSharesTheDefaultProperties) {
  const Device device = new_device();
  ASSERT_NE(device.pairing_props, nullptr);
  EXPECT_EQ(device.pairing_props, default_companion_props());
  const Device loaded;  // as the store builds a record before filling it
  EXPECT_EQ(loaded.pairing_props, default_companion_props());
}

TEST(DevicePairingPropsTest, ChangingACopyLeavesTheOriginalAndTheDefaultUnchanged) {
  const Device original = new_device();
  const std::string default_bytes = encoded(*default_companion_props());
  Device copy = original;
  ASSERT_EQ(copy.pairing_props, original.pairing_props);

  PairingPropsChange change;
  change.os = "elsewhere";
  change.platform_type = 7;
  change.require_full_sync = true;
  copy.set_device_props(change);

  EXPECT_NE(copy.pairing_props, original.pairing_props);
  EXPECT_EQ(copy.pairing_props->os(), "elsewhere");
  EXPECT_EQ(original.pairing_props, default_companion_props());
  EXPECT_EQ(encoded(*original.pairing_props), default_bytes);
  EXPECT_EQ(encoded(*default_companion_props()), default_bytes);

  // A second change on the now private value still leaves a copy taken in
  // between untouched.
  const Device snapshot = copy;
  change = PairingPropsChange{};
  change.os = "later";
  copy.set_device_props(change);
  EXPECT_EQ(snapshot.pairing_props->os(), "elsewhere");
  EXPECT_EQ(copy.pairing_props->os(), "later");
}

TEST(DevicePairingPropsTest, EachPresentMemberChangesOnlyItsOwnField) {
  auto version = std::make_shared<schema::AppVersion>();
  version->set_primary(3);
  version->set_quaternary(9);
  auto config = std::make_shared<schema::HistorySyncConfig>();
  config->set_full_sync_days_limit(30);

  struct Case {
    const char* name;
    PairingPropsChange change;
    const char* changed_field;
  };
  const std::vector<Case> cases = {
      {"os", PairingPropsChange{.os = "other"}, "os"},
      {"version", PairingPropsChange{.version = version}, "version"},
      {"platform_type", PairingPropsChange{.platform_type = 12}, "platform_type"},
      {"require_full_sync", PairingPropsChange{.require_full_sync = true}, "require_full_sync"},
      {"history_sync_config", PairingPropsChange{.history_sync_config = config}, "history_sync_config"},
  };
  const auto& before = *default_companion_props();
  const auto* descriptor = before.GetDescriptor();
  const auto* reflection = before.GetReflection();
  for (const auto& c : cases) {
    Device device = new_device();
    device.set_device_props(c.change);
    const auto& after = *device.pairing_props;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const auto* field = descriptor->field(i);
      if (field->name() == c.changed_field) continue;
      EXPECT_EQ(reflection->HasField(after, field), reflection->HasField(before, field)) << c.name << " " << field->name();
    }
    EXPECT_EQ(after.os(), c.changed_field == std::string("os") ? "other" : before.os()) << c.name;
    EXPECT_EQ(encoded(after.version()), encoded(c.changed_field == std::string("version") ? *version : before.version()))
        << c.name;
    EXPECT_EQ(after.platform_type(), c.changed_field == std::string("platform_type") ? 12 : before.platform_type())
        << c.name;
    EXPECT_EQ(after.require_full_sync(), c.changed_field == std::string("require_full_sync")) << c.name;
    EXPECT_EQ(encoded(after.history_sync_config()),
              encoded(c.changed_field == std::string("history_sync_config") ? *config : before.history_sync_config()))
        << c.name;
  }
}

TEST(DevicePairingPropsTest, AnEmptyChangeKeepsEveryField) {
  Device device = new_device();
  device.set_device_props(PairingPropsChange{});
  EXPECT_EQ(encoded(*device.pairing_props), encoded(*default_companion_props()));
}

TEST(DevicePairingPropsTest, HistorySyncConfigIsReplacedWholeNotMerged) {
  Device device = new_device();
  ASSERT_TRUE(device.pairing_props->history_sync_config().support_group_history());

  auto config = std::make_shared<schema::HistorySyncConfig>();
  config->set_support_newsletter(true);
  config->set_recent_sync_days_limit(5);
  device.set_device_props(PairingPropsChange{.history_sync_config = config});

  const auto& result = device.pairing_props->history_sync_config();
  EXPECT_EQ(encoded(result), encoded(*config));
  EXPECT_FALSE(result.has_support_group_history());
  EXPECT_FALSE(result.has_inline_initial_payload_in_e2_ee_msg());
  EXPECT_TRUE(result.support_newsletter());

  // A version record is replaced whole as well: parts absent from the new
  // record do not survive from the old one.
  auto version = std::make_shared<schema::AppVersion>();
  version->set_primary(4);
  device.set_device_props(PairingPropsChange{.version = version});
  EXPECT_FALSE(device.pairing_props->version().has_secondary());
  EXPECT_EQ(device.pairing_props->version().primary(), 4U);
}

TEST(DevicePairingPropsTest, EqualityIgnoresThePairingProperties) {
  const Device original = new_device();
  Device changed = original;
  changed.set_device_props(PairingPropsChange{.os = "other"});
  EXPECT_TRUE(changed == original);
}

}  // namespace
}  // namespace ferrule::ferrobase::store::device
