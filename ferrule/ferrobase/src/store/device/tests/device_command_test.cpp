// Device commands: each replaces exactly its own fields; the NCT salt
// backfill, the login counter's ceiling and the version fetch time.
#include "ferrule/ferrobase/src/store/device/device_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/login.pb.h"

namespace ferrule::ferrobase::store::device {
namespace {

namespace schema = ferrule::ferroschema;
using ferrule::ferrobase::libsignal::core::ChaChaRandom;
using ferrule::ferrobase::support::ManualClock;

Device fresh_device(const ManualClock& clock) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  ChaChaRandom random(seed);
  return Device::create(random, clock);
}

std::int64_t millis_of(const ManualClock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

Device applied(Device device, DeviceCommand command, const ManualClock& clock) {
  apply_command(device, std::move(command), clock);
  return device;
}

struct CommandCase {
  std::string name;
  std::function<DeviceCommand()> command;
  /// Makes the expected record from the record before the command.
  std::function<void(Device&)> expect;
};

TEST(DeviceCommand, EachCommandChangesExactlyItsFields) {
  ManualClock clock;
  clock.advance(std::chrono::hours(5));
  const Device before = fresh_device(clock);
  auto account = std::make_shared<schema::ADVSignedDeviceIdentity>();
  account->set_details("details");
  const std::shared_ptr<const schema::ADVSignedDeviceIdentity> shared_account = account;
  const Jid pn = Jid::parse("15551234567@u.zaravuzu.net").value();
  const Jid lid = Jid::parse("100000000000001@lid").value();
  const ServerCertChain chain{{{1}, 10, 20}, {{2}, 30, 40}, true};
  const ServerClientExpiration expiration{1700000000, {2, 3000, 7}};
  const KeyPair new_key = fresh_device(clock).identity_key;
  std::array<std::uint8_t, 64> signature{};
  signature.fill(9);
  Key32 adv{};
  adv.bytes.fill(0x5A);
  DeviceProps props;
  props.os = "Plan9";
  props.platform_code = 3;

  const std::vector<CommandCase> cases = {
      {"pn", [&] { return SetPn{pn}; }, [&](Device& d) { d.pn = pn; }},
      {"lid", [&] { return SetLid{lid}; }, [&](Device& d) { d.lid = lid; }},
      {"push name", [] { return SetPushName{"Alice"}; }, [](Device& d) { d.push_name = "Alice"; }},
      {"account", [&] { return SetAccount{shared_account}; }, [&](Device& d) { d.account = shared_account; }},
      {"app version", [] { return SetAppVersion{2, 3001, 42}; },
       [&](Device& d) {
         d.app_version_primary = 2;
         d.app_version_secondary = 3001;
         d.app_version_tertiary = 42;
         d.app_version_last_fetched_ms = millis_of(clock);
       }},
      {"device props", [&] { return SetDeviceProps{props}; }, [&](Device& d) { d.device_props = props; }},
      {"props hash", [] { return SetPropsHash{"h1"}; }, [](Device& d) { d.props_hash = "h1"; }},
      {"watermarks", [] { return SetPreKeyWatermarks{812, 790}; },
       [](Device& d) {
         d.next_pre_key_id = 812;
         d.first_unupload_pre_key_id = 790;
       }},
      {"adv secret", [&] { return SetAdvSecretKey{adv}; }, [&](Device& d) { d.adv_secret_key = adv; }},
      {"nct salt", [] { return SetNctSalt{Bytes{1, 2}}; }, [](Device& d) { d.nct_salt = Bytes{1, 2}; }},
      {"backfill", [] { return BackfillNctSalt{Bytes{4}}; }, [](Device& d) { d.nct_salt = Bytes{4}; }},
      {"cert chain", [&] { return SetServerCertChain{chain}; }, [&](Device& d) { d.server_cert_chain = chain; }},
      {"login counter", [] { return IncrementLoginCounter{}; }, [](Device& d) { d.login_counter += 1; }},
      {"lid migrated", [] { return SetLidMigrated{true}; }, [](Device& d) { d.lid_migrated = true; }},
      {"expiration", [&] { return SetServerClientExpiration{expiration}; },
       [&](Device& d) { d.server_client_expiration = expiration; }},
      {"signed pre-key", [&] { return SetSignedPreKey{new_key, 77, signature, 123456}; },
       [&](Device& d) {
         d.signed_pre_key = new_key;
         d.signed_pre_key_id = 77;
         d.signed_pre_key_signature = signature;
         d.last_signed_pre_key_rotation_ms = 123456;
       }},
      {"rotation", [] { return SetSignedPreKeyRotation{987}; },
       [](Device& d) { d.last_signed_pre_key_rotation_ms = 987; }},
      {"read receipts", [] { return SetReadReceiptsDisabled{true}; },
       [](Device& d) { d.read_receipts_disabled = true; }},
      {"server prekeys", [] { return SetServerHasPrekeys{true}; }, [](Device& d) { d.server_has_prekeys = true; }},
      {"routing", [] { return SetEdgeRoutingInfo{Bytes{8, 9}}; }, [](Device& d) { d.edge_routing_info = Bytes{8, 9}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device expected = before;
    c.expect(expected);
    ASSERT_FALSE(expected == before) << "the case must change something";
    EXPECT_TRUE(applied(before, c.command(), clock) == expected);
  }
}

TEST(DeviceCommand, ClearingCommandsRemoveTheirValue) {
  ManualClock clock;
  Device device = fresh_device(clock);
  device.server_cert_chain = ServerCertChain{};
  device.account = std::make_shared<schema::ADVSignedDeviceIdentity>();
  device.props_hash = "h";
  device.edge_routing_info = Bytes{1};
  device.server_client_expiration = ServerClientExpiration{};
  apply_command(device, ClearServerCertChain{}, clock);
  apply_command(device, SetAccount{nullptr}, clock);
  apply_command(device, SetPropsHash{std::nullopt}, clock);
  apply_command(device, SetEdgeRoutingInfo{std::nullopt}, clock);
  apply_command(device, SetServerClientExpiration{std::nullopt}, clock);
  EXPECT_FALSE(device.server_cert_chain.has_value());
  EXPECT_EQ(device.account, nullptr);
  EXPECT_FALSE(device.props_hash.has_value());
  EXPECT_FALSE(device.edge_routing_info.has_value());
  EXPECT_FALSE(device.server_client_expiration.has_value());
}

TEST(DeviceCommand, TagsAreTheCommandNumbers) {
  EXPECT_EQ(command_tag(SetPn{}), 0);
  EXPECT_EQ(command_tag(SetPushName{}), 2);
  EXPECT_EQ(command_tag(SetAppVersion{}), 4);
  EXPECT_EQ(command_tag(SetNctSalt{}), 10);
  EXPECT_EQ(command_tag(BackfillNctSalt{}), 11);
  EXPECT_EQ(command_tag(ClearServerCertChain{}), 13);
  EXPECT_EQ(command_tag(IncrementLoginCounter{}), 14);
  EXPECT_EQ(command_tag(SetReadReceiptsDisabled{}), 19);
  EXPECT_EQ(command_tag(SetEdgeRoutingInfo{}), 21);
}

TEST(DeviceCommand, BackfillFollowsTheAppStateMark) {
  ManualClock clock;
  struct Case {
    std::string name;
    std::vector<DeviceCommand> commands;
    std::optional<Bytes> salt;
  };
  const std::vector<Case> cases = {
      {"empty salt never stored", {BackfillNctSalt{Bytes{}}}, std::nullopt},
      {"stored when nothing is known", {BackfillNctSalt{Bytes{1}}}, Bytes{1}},
      {"a second backfill is dropped", {BackfillNctSalt{Bytes{1}}, BackfillNctSalt{Bytes{2}}}, Bytes{1}},
      {"app-state removal wins", {SetNctSalt{std::nullopt}, BackfillNctSalt{Bytes{1}}}, std::nullopt},
      {"app-state salt wins", {SetNctSalt{Bytes{7}}, BackfillNctSalt{Bytes{1}}}, Bytes{7}},
      {"app-state replaces a backfilled salt", {BackfillNctSalt{Bytes{1}}, SetNctSalt{Bytes{3}}}, Bytes{3}},
      {"app-state removes a backfilled salt", {BackfillNctSalt{Bytes{1}}, SetNctSalt{std::nullopt}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device = fresh_device(clock);
    for (auto command : c.commands) apply_command(device, std::move(command), clock);
    EXPECT_EQ(device.nct_salt, c.salt);
  }
}

TEST(DeviceCommand, LoginCounterStopsAtTheLargestSignedValue) {
  ManualClock clock;
  Device device = fresh_device(clock);
  device.login_counter = kMaxLoginCounter - 1;
  apply_command(device, IncrementLoginCounter{}, clock);
  EXPECT_EQ(device.login_counter, kMaxLoginCounter);
  apply_command(device, IncrementLoginCounter{}, clock);
  EXPECT_EQ(device.login_counter, kMaxLoginCounter);
}

TEST(DeviceCommand, RotationTimesBeyondTheSignedRangeStayAtItsTop) {
  ManualClock clock;
  Device device = fresh_device(clock);
  apply_command(device, SetSignedPreKeyRotation{std::numeric_limits<std::uint64_t>::max()}, clock);
  EXPECT_EQ(device.last_signed_pre_key_rotation_ms, std::numeric_limits<std::int64_t>::max());
}

TEST(DeviceCommand, VersionFetchTimeIsTheClockTimeOfTheChange) {
  ManualClock clock;
  Device device = fresh_device(clock);
  clock.advance(std::chrono::minutes(3));
  apply_command(device, SetAppVersion{2, 3000, 1}, clock);
  EXPECT_EQ(device.app_version_last_fetched_ms, millis_of(clock));
  EXPECT_NE(device.app_version_last_fetched_ms, 0);
}

TEST(DeviceCommand, PairingPropsChangeLeavesSharingCopiesAlone) {
  ManualClock clock;
  Device device = fresh_device(clock);
  const Device copy = device;
  PairingPropsChange change;
  change.os = "Orvo Desktop";
  change.require_full_sync = true;
  apply_command(device, SetPairingProps{change}, clock);
  EXPECT_EQ(device.pairing_props->os(), "Orvo Desktop");
  EXPECT_TRUE(device.pairing_props->require_full_sync());
  EXPECT_NE(copy.pairing_props->os(), "Orvo Desktop");
  EXPECT_NE(copy.pairing_props, device.pairing_props);
}

}  // namespace
}  // namespace ferrule::ferrobase::store::device
