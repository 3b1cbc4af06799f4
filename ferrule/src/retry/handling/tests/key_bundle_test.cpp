// key_bundle_test.cpp - the key bundle of a retry receipt installed as a
// fresh session (or refused with its reason, writing nothing), and the
// pairwise session checks before a resend: a registration id that changed
// without a bundle, and at most one recreation of a live session per hour.
#include "ferrule/src/retry/handling/key_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"
#include "ferrule/src/retry/handling/retry_signal.h"
#include "ferrule/src/retry/handling/session_repair.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_retry.h"

namespace ferrule::retry::handling {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::Bytes;
namespace local = testkit::localservice;

/// The children of `node`, to change them.
std::vector<Node>& kb_children(Node& node) { return std::get<std::vector<Node>>(*node.content); }

Node& kb_keys(Node& receipt) {
  for (auto& child : kb_children(receipt)) {
    if (child.tag.view() == "keys") return child;
  }
  ADD_FAILURE() << "no <keys>";
  return receipt;
}

void kb_drop(Node& node, std::string_view tag) {
  auto& children = kb_children(node);
  std::erase_if(children, [&](const Node& child) { return child.tag.view() == tag; });
}

class RetryKeyBundleTest : public ferrule::prekeys::test::PrekeysFixture {
 protected:
  void SetUp() override {
    PrekeysFixture::SetUp();
    wait(persistence_->modify_device(
        ferrule::ferrobase::store::device::SetPn{*Jid::parse("15559990000:1@u.zaravuzu.net")}));
    RetryServices services;
    services.account_key = [this](ClientPtr, Jid user) -> Task<std::optional<std::array<std::uint8_t, 32>>> {
      const auto found = account_keys_.find(user.to_string());
      if (found == account_keys_.end()) co_return std::nullopt;
      co_return found->second;
    };
    state_ = std::make_shared<RetryState>(clock_shared_, std::move(services));
  }

  /// A peer account whose account key the client trusts.
  local::PeerAccount& account(std::string_view seed, std::uint64_t phone, std::vector<std::uint16_t> devices) {
    accounts_.push_back(local::PeerAccount::create(local::KeySource::from_seed(seed), phone, {.devices = devices}));
    auto& created = *accounts_.back();
    account_keys_[created.user().to_string()] = created.account_key();
    return created;
  }

  RetryRequest request_of(const Jid& device, bool bot_primary = false) {
    RetryRequest request;
    request.chat = device.to_bare();
    request.requester = device;
    request.sender = device;
    request.bot_primary = bot_primary;
    return request;
  }

  std::expected<void, std::string> install(const Jid& target, Node receipt, bool bot_primary = false,
                                           bool own_account = false) {
    return wait(try_install_key_bundle(client_, state_, request_of(target, bot_primary), target,
                                       std::make_shared<const Node>(std::move(receipt)), own_account));
  }

  bool has_session(const Jid& device) {
    const auto stores = retry_signal_stores(*client_);
    const auto has = wait(stores->contains_session(retry_address(device)));
    return has && *has;
  }

  std::shared_ptr<RetryState> state_;
  std::vector<std::unique_ptr<local::PeerAccount>> accounts_;
  std::map<std::string, std::array<std::uint8_t, 32>> account_keys_;
};

struct KbCase {
  std::string name;
  std::function<void(Node&)> change;
  bool bot_primary = false;
  std::string error;  // "" = installed
};

TEST_F(RetryKeyBundleTest, BundlesAreInstalledOrRefusedWithTheirReason) {
  auto& stranger = account("kb-stranger", 15550009000, {0, 4});
  const std::vector<KbCase> cases = {
      {"complete companion bundle", [](Node&) {}, false, ""},
      {"companion without device identity", [](Node& r) { kb_drop(kb_keys(r), "device-identity"); }, false, ""},
      {"no keys", [](Node& r) { kb_drop(r, "keys"); }, false, "<keys> child missing from retry receipt"},
      {"no one-time key", [](Node& r) { kb_drop(kb_keys(r), "key"); }, false,
       "regular retry key bundle missing one-time prekey"},
      {"no one-time key from a bot primary", [](Node& r) { kb_drop(kb_keys(r), "key"); }, true, ""},
      {"zero registration",
       [](Node& r) {
         kb_drop(r, "registration");
         kb_children(r).push_back(ferrule::ferrobase::binary::NodeBuilder("registration").bytes(Bytes{0, 0, 0, 0}).build());
       },
       false, "Invalid registration ID in retry receipt"},
      {"no identity", [](Node& r) { kb_drop(kb_keys(r), "identity"); }, false, "Missing identity key in retry receipt"},
      {"no signed pre-key", [](Node& r) { kb_drop(kb_keys(r), "skey"); }, false,
       "Missing signed prekey in retry receipt"},
      {"short signature",
       [](Node& r) {
         for (auto& child : kb_children(kb_keys(r))) {
           if (child.tag.view() != "skey") continue;
           for (auto& part : kb_children(child)) {
             if (part.tag.view() == "signature") std::get<Bytes>(*part.content).pop_back();
           }
         }
       },
       false, "Invalid signature length"},
      {"another account's device identity",
       [&stranger](Node& r) {
         auto& keys = kb_keys(r);
         kb_drop(keys, "device-identity");
         kb_children(keys).push_back(ferrule::ferrobase::binary::NodeBuilder("device-identity")
                                         .bytes(stranger.device(4)->signed_identity())
                                         .build());
       },
       false, "device-identity ADV validation failed for companion"},
  };
  std::uint64_t phone = 15550002000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& peer = account("kb-" + c.name, ++phone, {0, 3});
    auto& device = *peer.device(3);
    Node receipt = local::peer_retry_receipt(device, "3EB0KB", {.count = "2", .with_keys = true});
    c.change(receipt);
    const auto installed = install(device.jid(), std::move(receipt), c.bot_primary);
    if (c.error.empty()) {
      EXPECT_TRUE(installed) << installed.error();
      EXPECT_TRUE(has_session(device.jid()));
    } else {
      ASSERT_FALSE(installed);
      EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
      EXPECT_FALSE(has_session(device.jid())) << "a refused bundle writes nothing";
    }
  }
}

TEST_F(RetryKeyBundleTest, ARegistrationChangeRefusesOwnDevicesAndReplacesContacts) {
  auto& first = account("kb-own-first", 15559990000, {0, 5});
  const Jid target = first.device(5)->jid();
  const auto installed =
      install(target, local::peer_retry_receipt(*first.device(5), "3EB0R", {.count = "2", .with_keys = true}));
  ASSERT_TRUE(installed) << installed.error();
  // The device is reinstalled: a new registration id (its bundle comes
  // without a device identity, to isolate the registration rule).
  auto& reinstalled = account("kb-own-again", 15559990000, {0, 5});
  ASSERT_NE(first.device(5)->registration_id(), reinstalled.device(5)->registration_id());
  Node again = local::peer_retry_receipt(*reinstalled.device(5), "3EB0R", {.count = "3", .with_keys = true});
  kb_drop(kb_keys(again), "device-identity");
  const auto refused = install(target, again, false, /*own_account=*/true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Registration ID changed for peer device"), std::string::npos) << refused.error();
  EXPECT_TRUE(install(target, again, false, /*own_account=*/false)) << "a contact's new registration replaces the session";
}

TEST_F(RetryKeyBundleTest, AChangedRegistrationWithoutBundleDeletesTheSession) {
  auto& peer = account("kb-reg", 15550003000, {0, 2});
  auto& device = *peer.device(2);
  ASSERT_TRUE(install(device.jid(), local::peer_retry_receipt(device, "3EB0S", {.count = "2", .with_keys = true})));
  // Same registration, count 1: nothing to repair.
  wait(check_pairwise_session(client_, state_, device.jid(), "3EB0S", 1,
                              std::make_shared<const Node>(local::peer_retry_receipt(device, "3EB0S"))));
  EXPECT_TRUE(has_session(device.jid()));
  Node changed = local::peer_retry_receipt(device, "3EB0S");
  kb_drop(changed, "registration");
  const std::uint32_t other = device.registration_id() + 1;
  kb_children(changed).push_back(ferrule::ferrobase::binary::NodeBuilder("registration")
                                     .bytes(Bytes{static_cast<std::uint8_t>(other >> 24), static_cast<std::uint8_t>(other >> 16),
                                                  static_cast<std::uint8_t>(other >> 8), static_cast<std::uint8_t>(other)})
                                     .build());
  wait(check_pairwise_session(client_, state_, device.jid(), "3EB0S", 1, std::make_shared<const Node>(std::move(changed))));
  EXPECT_FALSE(has_session(device.jid()));
}

TEST_F(RetryKeyBundleTest, ALiveSessionIsRecreatedAtMostOncePerHour) {
  auto& peer = account("kb-hour", 15550004000, {0, 2});
  auto& device = *peer.device(2);
  const auto reinstall = [&](const std::string& id) {
    ASSERT_TRUE(install(device.jid(), local::peer_retry_receipt(device, id, {.count = "2", .with_keys = true})));
  };
  const auto second_retry = [&](const std::string& id) {
    wait(check_pairwise_session(client_, state_, device.jid(), id, 2,
                                std::make_shared<const Node>(local::peer_retry_receipt(device, id, {.count = "2"}))));
  };
  reinstall("3EB0H1");
  second_retry("3EB0H1");
  EXPECT_FALSE(has_session(device.jid())) << "the first retry #2 recreates";
  reinstall("3EB0H2");
  advance(30min);
  second_retry("3EB0H2");
  EXPECT_TRUE(has_session(device.jid())) << "half an hour later it does not";
  advance(31min);
  second_retry("3EB0H3");
  EXPECT_FALSE(has_session(device.jid())) << "over an hour later it does again";
}

}  // namespace
}  // namespace ferrule::retry::handling
