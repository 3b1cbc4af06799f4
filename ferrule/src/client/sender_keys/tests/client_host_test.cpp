// The sender-key host of a protocol client: its durable step and its pair
// look-ups, on clients with and without a store.
#include "ferrule/src/client/sender_keys/client_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::sender_keys {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;
using ::testing::HasSubstr;

class ClientHostTest : public ferrule::client::test::ClientFixture {
 protected:
  template <class T>
  T finish(Task<T> task) {
    auto out = start(std::move(task));
    for (int round = 0; round < 1000 && !out->has_value(); ++round) settle();
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }
};

TEST_F(ClientHostTest, WithoutAStoreTheRemovalRotatesConservativelyAndTheFailedFlushIsLogged) {
  testkit::support::LogCapture rotation_log("ferrule::client::sender_keys");
  testkit::support::LogCapture flush_log("ferrule::client::adapters");
  const auto host = client_sender_key_host(client_);
  ASSERT_TRUE(host.caches) << "a client without caches gets caches for the call";
  auto rotating = rotate_sender_key_on_participant_remove(host, *Jid::parse("120363@g.zaravuzu.net"),
                                                          {{*Jid::parse("2000@u.zaravuzu.net"), std::nullopt}});
  auto done = start([](Task<void> task) -> Task<bool> {
    co_await std::move(task);
    co_return true;
  }(std::move(rotating)));
  for (int round = 0; round < 1000 && !done->has_value(); ++round) settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(rotation_log.lines().empty());
  EXPECT_THAT(rotation_log.lines()[0], HasSubstr("read failed for id#"));
  EXPECT_THAT(rotation_log.lines()[0], HasSubstr("no protocol store"));
  ASSERT_EQ(flush_log.lines().size(), 1u);
  EXPECT_THAT(flush_log.lines()[0],
              HasSubstr("Failed to flush signal cache (rotate_on_participant_remove): no store to flush to"));
}

TEST_F(ClientHostTest, TheOtherAddressFormComesFromTheClientsPairs) {
  auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
  ASSERT_TRUE(client_->install_caches(caches));
  ferrule::cache::LidPnEntry entry;
  entry.lid = std::make_shared<const std::string>("8200");
  entry.phone_number = std::make_shared<const std::string>("2000");
  finish([](std::shared_ptr<ferrule::cache::LidPnCache> pairs, ferrule::cache::LidPnEntry e) -> Task<bool> {
    auto locking = pairs->lock();
    auto held = co_await std::move(locking);
    auto inserting = ferrule::cache::lid_pn_cache::insert(*pairs, std::move(e));
    co_await std::move(inserting);
    co_return true;
  }(caches->lid_pn, std::move(entry)));
  const auto host = client_sender_key_host(client_);
  EXPECT_EQ(host.caches.get(), caches.get());
  EXPECT_EQ(finish(host.counterpart("2000", false)), std::optional<std::string>("8200"));
  EXPECT_EQ(finish(host.counterpart("8200", true)), std::optional<std::string>("2000"));
  EXPECT_EQ(finish(host.counterpart("2001", false)), std::nullopt) << "no store to fall back to";
}

}  // namespace
}  // namespace ferrule::client::sender_keys
