// The text-keyed locks and the presence subscription set: a key always
// picks the same one of the 16 stripes (the call lock's), and the set keeps
// each JID once and tells devices of one user apart.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <set>
#include <string>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/accessors/call_lock.h"
#include "ferrule/src/client/accessors/key_lock.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::binary::Jid;

class KeyLockPresenceTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<Client> client_ = Client::create(
      {.runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                             pool_.get_executor())});
};

TEST_F(KeyLockPresenceTest, AKeyAlwaysPicksTheSameOfTheSixteenStripes) {
  std::set<ferrule::ferrobase::support::AsyncMutex*> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string key = "4915112345678." + std::to_string(i);
    const auto lock = accessors::key_lock(*client_, key);
    EXPECT_EQ(lock, accessors::key_lock(*client_, key));
    EXPECT_EQ(lock, client_->call_lock_stripe(accessors::call_lock_stripe(key)));
    seen.insert(lock.get());
  }
  EXPECT_EQ(seen.size(), 16u) << "200 keys spread over every stripe";
  // A second client picks the same stripe index for a key (the hash has no
  // per-process key).
  auto other = Client::create({.runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(
                                   io_.get_executor(), clock_, pool_.get_executor())});
  EXPECT_EQ(accessors::call_lock_stripe("4915112345678.0"), accessors::call_lock_stripe("4915112345678.0"));
  const auto index = accessors::call_lock_stripe("4915112345678.0");
  EXPECT_EQ(accessors::key_lock(*other, "4915112345678.0"), other->call_lock_stripe(index));
}

TEST_F(KeyLockPresenceTest, PresenceSubscriptionsKeepEachJidOnceAndTellDevicesApart) {
  auto& subscriptions = client_->presence_subscriptions();
  EXPECT_TRUE(subscriptions.list().empty());
  const auto alice = *Jid::parse("4915112345678@u.zaravuzu.net");
  const auto alice_phone = *Jid::parse("4915112345678:2@u.zaravuzu.net");
  subscriptions.insert(alice);
  subscriptions.insert(alice);
  EXPECT_EQ(subscriptions.list().size(), 1u);
  EXPECT_EQ(subscriptions.list().front(), alice);
  EXPECT_TRUE(subscriptions.contains(alice));
  EXPECT_FALSE(subscriptions.contains(alice_phone));
  subscriptions.insert(alice_phone);
  EXPECT_EQ(subscriptions.list().size(), 2u);
  EXPECT_TRUE(subscriptions.contains(alice_phone));
}

}  // namespace
}  // namespace ferrule::client::test
