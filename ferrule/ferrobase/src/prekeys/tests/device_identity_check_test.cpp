// The companion's signed-identity check, with account and device keys
// generated in the test.
#include "ferrule/ferrobase/src/prekeys/device_identity_check.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/src/prekeys/tests/signed_identity.h"

namespace ferrule::ferrobase::prekeys {
namespace {

using binary::Bytes;
using binary::Jid;
using binary::JidServer;
using test::make_signed_identity;
using test::SignedIdentityParts;
namespace signal = ferrule::ferrobase::libsignal;

Jid companion(std::uint16_t device, JidServer server = JidServer::Pn) {
  Jid jid;
  jid.user = binary::CompactText("15550001");
  jid.server = server;
  jid.device = device;
  return jid;
}

class DeviceIdentityCheck : public ::testing::Test {
 protected:
  DeviceIdentityCheck()
      : random_(std::array<std::uint8_t, 32>{42}),
        account_(signal::store::KeyPair::generate(random_)),
        device_(signal::store::KeyPair::generate(random_)),
        stranger_(signal::store::KeyPair::generate(random_)) {}

  Bytes identity(SignedIdentityParts parts = {}) { return make_signed_identity(account_, device_, random_, parts); }

  signal::core::ChaChaRandom random_;
  signal::store::KeyPair account_;
  signal::store::KeyPair device_;
  signal::store::KeyPair stranger_;
};

TEST_F(DeviceIdentityCheck, VerdictPerCase) {
  const auto carried = identity();
  const auto uncarried = identity({.carry_account_key = false});
  const auto bad_account_signature = identity({.tamper_account_signature = true});
  const auto changed_details = identity({.tamper_details_after_signing = true});
  const auto hosted = identity({.hosted = true});
  const auto hosted_account_only = identity({.hosted_account = true});
  const auto hosted_device_only = identity({.hosted_device = true});
  const Bytes garbage = {0x0A, 0xFF, 0x01};
  const std::optional<PublicKey32> none;

  const struct {
    std::string name;
    const Bytes& signed_identity;
    PublicKey32 identity_key;
    std::optional<PublicKey32> known;
    Jid device;
    DeviceIdentityVerdict verdict;
  } cases[] = {
      {"carried key", carried, device_.public_key, none, companion(2), DeviceIdentityVerdict::Valid},
      {"carried key equal to the known one", carried, device_.public_key, account_.public_key, companion(2),
       DeviceIdentityVerdict::Valid},
      {"known key only", uncarried, device_.public_key, account_.public_key, companion(2),
       DeviceIdentityVerdict::Valid},
      {"no key anywhere", uncarried, device_.public_key, none, companion(2), DeviceIdentityVerdict::NoAccountKey},
      {"carried key differs from the known one", carried, device_.public_key, stranger_.public_key, companion(2),
       DeviceIdentityVerdict::Invalid},
      {"known key of another account", uncarried, device_.public_key, stranger_.public_key, companion(2),
       DeviceIdentityVerdict::Invalid},
      {"bundle identity of another device", carried, stranger_.public_key, none, companion(2),
       DeviceIdentityVerdict::Invalid},
      {"account signature altered", bad_account_signature, device_.public_key, none, companion(2),
       DeviceIdentityVerdict::Invalid},
      {"details changed after signing", changed_details, device_.public_key, none, companion(2),
       DeviceIdentityVerdict::Invalid},
      {"undecodable", garbage, device_.public_key, account_.public_key, companion(2), DeviceIdentityVerdict::Invalid},
      {"hosted forms on a hosted server", hosted, device_.public_key, none, companion(2, JidServer::Hosted),
       DeviceIdentityVerdict::Valid},
      {"hosted forms on device 99", hosted, device_.public_key, none, companion(99), DeviceIdentityVerdict::Valid},
      {"hosted forms on a plain device", hosted, device_.public_key, none, companion(2),
       DeviceIdentityVerdict::Invalid},
      {"plain forms on a hosted device", carried, device_.public_key, none, companion(2, JidServer::HostedLid),
       DeviceIdentityVerdict::Invalid},
      {"details say hosted, plain device address", hosted_account_only, device_.public_key, none, companion(2),
       DeviceIdentityVerdict::Valid},
      {"plain details, hosted device address", hosted_device_only, device_.public_key, none,
       companion(2, JidServer::Hosted), DeviceIdentityVerdict::Valid},
      {"plain details, hosted form on a plain address", hosted_device_only, device_.public_key, none, companion(2),
       DeviceIdentityVerdict::Invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_device_identity(c.signed_identity, c.identity_key, c.known, c.device), c.verdict) << c.name;
  }
}

TEST(DeviceIdentityHosting, HostedServersAndDeviceNinetyNine) {
  EXPECT_TRUE(is_hosted_device(companion(1, JidServer::Hosted)));
  EXPECT_TRUE(is_hosted_device(companion(1, JidServer::HostedLid)));
  EXPECT_TRUE(is_hosted_device(companion(99, JidServer::Lid)));
  EXPECT_FALSE(is_hosted_device(companion(98, JidServer::Pn)));
  EXPECT_FALSE(is_hosted_device(companion(1, JidServer::Lid)));
}

}  // namespace
}  // namespace ferrule::ferrobase::prekeys
