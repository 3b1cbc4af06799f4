// bundle_fetch_test.cpp - bundle fetches answered by the service's fake
// peers: with and without one-time pre-keys, refused devices with their
// codes, bad entries, and the stored account identity.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/src/prekeys/bundle_fetch.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::prekeys::test {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;

class BundleFetchTest : public PrekeysFixture {
 protected:
  void SetUp() override {
    PrekeysFixture::SetUp();
    alice_ = &directory_.add(local::PeerAccount::create(local::KeySource::from_seed("fetch"), 15550001111,
                                                        {.devices = {0, 2}}));
    alice0_ = alice_->device(0)->jid();
    alice2_ = alice_->device(2)->jid();
  }
  std::expected<PreKeyFetchResult, ferrule::request::IqError> fetch(std::vector<Jid> devices) {
    return wait(fetch_prekey_bundles(client_, std::move(devices), PreKeyFetchReason::identity()));
  }
  void store_identity(const Jid& device, ferrule::ferrobase::binary::Bytes key) {
    const auto address = ferrule::ferrobase::libsignal::protocol::with_jid(device);
    wait(cache_->put_identity(std::string(address.text()), std::move(key)));
  }

  local::PeerAccount* alice_ = nullptr;
  Jid alice0_;
  Jid alice2_;
};

TEST_F(BundleFetchTest, BundlesComeWithOneTimePreKeysWhileThePeerHasThem) {
  const auto fetched = fetch({alice0_, alice2_});
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_EQ(fetched->bundles.size(), 2u);
  EXPECT_TRUE(fetched->bundles.at(alice0_).pre_key_id.has_value());
  EXPECT_TRUE(fetched->bundles.at(alice2_).pre_key_id.has_value());
  const auto requests = written("iq", "key");
  ASSERT_EQ(requests.size(), 1u) << "one request for all devices";
  const auto& users = *(*requests[0].children())[0].children();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].attr_str("reason")->str(), "identity");
}

TEST_F(BundleFetchTest, WithoutOneTimePreKeysTheBundleHasNone) {
  directory_.set_hand_out_one_time_pre_keys(false);
  const auto fetched = fetch({alice0_});
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->bundles.count(alice0_), 1u);
  EXPECT_FALSE(fetched->bundles.at(alice0_).pre_key_id.has_value());
}

TEST_F(BundleFetchTest, RefusedDevicesComeBackWithTheirCodes) {
  const auto stranger = *Jid::parse("15557770000@" + ferrule::ferrobase::iq::server_jid().to_string());
  const auto fetched = fetch({alice0_, stranger});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->bundles.size(), 1u);
  ASSERT_EQ(fetched->rejected.size(), 1u);
  EXPECT_EQ(fetched->rejected[0].first, stranger);
  EXPECT_EQ(fetched->rejected[0].second, 404u);
}

// A bad entry costs only its device, except that a companion whose account
// key nothing else vouches for needs its primary's bundle from the same
// answer: when that one is bad, the companion goes too.
TEST_F(BundleFetchTest, ABadEntryCostsOnlyItsDevice) {
  Jid broken;
  fetch_override = [this, &broken](const Node& request) {
    auto answer = local::pre_key_answer(request, directory_);
    // Cut the broken device's identity key to 31 bytes.
    auto& list = std::get<std::vector<Node>>(*answer.content)[0];
    for (auto& user : std::get<std::vector<Node>>(*list.content)) {
      if (user.attr_str("jid")->str() != broken.to_string()) continue;
      std::function<void(Node&)> cut = [&](Node& node) {
        if (node.tag.view() == "identity") std::get<ferrule::ferrobase::binary::Bytes>(*node.content).pop_back();
        if (auto* children = node.content ? std::get_if<std::vector<Node>>(&*node.content) : nullptr) {
          for (auto& child : *children) cut(child);
        }
      };
      cut(user);
    }
    return answer;
  };
  broken = alice2_;
  const auto companion_broken = fetch({alice0_, alice2_});
  ASSERT_TRUE(companion_broken);
  EXPECT_EQ(companion_broken->bundles.count(alice0_), 1u);
  EXPECT_EQ(companion_broken->bundles.count(alice2_), 0u);

  broken = alice0_;
  const auto primary_broken = fetch({alice0_, alice2_});
  ASSERT_TRUE(primary_broken);
  EXPECT_EQ(primary_broken->bundles.count(alice0_), 0u);
  EXPECT_EQ(primary_broken->bundles.count(alice2_), 0u) << "a companion vouched for by its own blob alone";
}

TEST_F(BundleFetchTest, AnAnswerWithoutAListFailsTheFetch) {
  fetch_override = [](const Node& request) { return local::stanzas::result_for(request); };
  const auto fetched = fetch({alice0_});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), ferrule::request::IqError::Kind::ParseError);
}

TEST_F(BundleFetchTest, AnEmptyListStillAsksTheServer) {
  const auto fetched = fetch({});
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->bundles.empty());
  EXPECT_EQ(written("iq", "key").size(), 1u);
}

TEST_F(BundleFetchTest, TheStoredAccountIdentityIsOnlyTakenAtThirtyTwoBytes) {
  ferrule::ferrobase::binary::Bytes key(32, 7);
  store_identity(alice0_, key);
  const auto found = wait(load_account_identity(client_, alice2_));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0], 7);
  key.push_back(1);
  store_identity(alice0_, key);
  EXPECT_FALSE(wait(load_account_identity(client_, alice2_)).has_value());
}

TEST_F(BundleFetchTest, ACompanionIsCheckedAgainstTheStoredAccountIdentity) {
  // The account's real key: the companion verifies.
  const auto& real = alice_->device(0)->identity_key();
  store_identity(alice0_, ferrule::ferrobase::binary::Bytes(real.begin(), real.end()));
  auto fetched = fetch({alice2_});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->bundles.count(alice2_), 1u);
  // Another key on record for the account: the companion's signed identity
  // names a different account key, and the bundle is refused.
  store_identity(alice0_, ferrule::ferrobase::binary::Bytes(32, 9));
  fetched = fetch({alice2_});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->bundles.count(alice2_), 0u);
}

}  // namespace
}  // namespace ferrule::prekeys::test
