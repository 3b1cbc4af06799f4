// Device-list lookups that miss: concurrent lookups of the same users share
// one usync query, the devices of known users come first, a failed fetch
// fails the call, and a lookup's fill never overwrites a change recorded
// while its query was in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_registry::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class LookupFlightsTest : public RegistryFixture {
 protected:
  const Jid alice_ = pn("15550001");
  const Jid bob_ = pn("15550002");
  const Jid carol_ = pn("15550003");
};

TEST_F(LookupFlightsTest, ConcurrentLookupsOfTheSameUsersShareOneQuery) {
  std::vector<std::shared_ptr<std::optional<std::expected<std::vector<Jid>, GeneralError>>>> outs;
  for (int i = 0; i < 5; ++i) outs.push_back(start(get_user_devices(registry_, {alice_.with_device(3), bob_, alice_})));
  wait_for_writes(1);
  // The other four lookups read the store on its own threads first; each
  // then finds both users in flight and waits for them.
  run_until([&] { return registry_.topology->fetch_flights().shared_count() >= 8; });
  ASSERT_EQ(sink_->written.size(), 1u) << "one query for all five lookups";
  EXPECT_EQ(registry_.topology->fetch_flights().in_flight(), 2u);
  answer_usync(0, {usync_user(alice_, {0, 3}, "ha"), usync_user(bob_, {0}, "hb")});
  run_until([&] { return std::ranges::all_of(outs, [](const auto& out) { return out->has_value(); }); });
  for (const auto& out : outs) {
    ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
    EXPECT_THAT(out->value().value(),
                UnorderedElementsAre(alice_.with_device(0), alice_.with_device(3), bob_.with_device(0)));
  }
  EXPECT_EQ(sink_->written.size(), 1u);
  EXPECT_EQ(registry_.topology->fetch_flights().in_flight(), 0u);
}

TEST_F(LookupFlightsTest, KnownUsersComeFirstAndOnlyTheMissesAreAsked) {
  put_row(list_of(carol_.user.str(), {0, 2}));
  auto out = start(get_user_devices(registry_, {alice_, carol_}));
  wait_for_writes(1);
  answer_usync(0, {usync_user(alice_, {0}, "ha")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(), ElementsAre(carol_.with_device(0), carol_.with_device(2), alice_.with_device(0)));
}

TEST_F(LookupFlightsTest, AFailedFetchFailsTheCallAndAWaiterAsksAgain) {
  auto first = start(get_user_devices(registry_, {alice_}));
  wait_for_writes(1);
  auto second = start(get_user_devices(registry_, {alice_}));
  for (int i = 0; i < 20; ++i) io_.poll();
  ASSERT_EQ(sink_->written.size(), 1u);
  const auto id = ferrule::client::test::id_of(sink_->written.at(0));
  ASSERT_TRUE(client_->deliver_response(ferrule::client::test::answer(id, "error", {})));
  run_until([&] { return first->has_value(); });
  EXPECT_FALSE(first->value().has_value()) << "the fetch failed";
  // The waiter saw the failure and asks for the user itself.
  wait_for_writes(2);
  answer_usync(1, {usync_user(alice_, {0}, "ha")});
  run_until([&] { return second->has_value(); });
  ASSERT_TRUE(second->value().has_value()) << second->value().error().chain_text();
  EXPECT_THAT(second->value().value(), ElementsAre(alice_.with_device(0)));
}

TEST_F(LookupFlightsTest, AChangeWhileTheFillIsInFlightIsNotOverwritten) {
  auto out = start(get_user_devices(registry_, {alice_}));
  wait_for_writes(1);
  // A device notification for alice lands while the query is out: the
  // registry records the change (here through an invalidation).
  drive_void(invalidate_device_cache(registry_, alice_.user.str()));
  answer_usync(0, {usync_user(alice_, {0, 3}, "stale")});
  wait_for_writes(2);
  EXPECT_FALSE(cached(alice_.user.str())) << "the stale answer was not written";
  answer_usync(1, {usync_user(alice_, {0}, "fresh")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(), ElementsAre(alice_.with_device(0)));
  EXPECT_EQ(stored_row(alice_.user.str())->phash, "fresh");
}

}  // namespace
}  // namespace ferrule::client::device_registry::testing
