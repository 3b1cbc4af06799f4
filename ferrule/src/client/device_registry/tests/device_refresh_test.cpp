// Refreshes of device lists through the client's usync request, answered
// by hand: applying the answer, dropping an answer that went stale while
// it was in flight (an invalidation or another change of a queried user),
// the bound of three attempts, and the locks never held across a request.
#include "ferrule/src/client/device_registry/device_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/registry_lookups.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_registry::testing {
namespace {

using ferrule::ferrobase::cached_records::AddressingMode;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using DevicesResult = std::expected<std::vector<Jid>, GeneralError>;

class DeviceRefreshTest : public RegistryFixture {
 protected:
  /// The users a written usync request asks for.
  std::vector<std::string> asked_users(std::size_t index) const {
    std::vector<std::string> users;
    const auto child = [](const Node& node, std::string_view tag) -> const Node* {
      if (node.children() == nullptr) return nullptr;
      for (const auto& c : *node.children()) {
        if (c.tag.view() == tag) return &c;
      }
      return nullptr;
    };
    const auto* usync = child(sink_->written.at(index), "usync");
    const auto* list = usync != nullptr ? child(*usync, "list") : nullptr;
    if (list == nullptr || list->children() == nullptr) return users;
    for (const auto& user : *list->children()) {
      if (auto jid = user.attr_str("jid")) users.push_back(jid->str());
    }
    return users;
  }
  GroupRoutingInfo group_of(std::vector<Jid> participants) {
    GroupRoutingInfo group;
    group.participants = std::move(participants);
    return group;
  }
  /// Runs until the refresh has ended or written request `count`.
  void run_until_done_or_request(const std::shared_ptr<std::optional<DevicesResult>>& out, std::size_t count) {
    run_until([&] { return out->has_value() || sink_->written.size() >= count; });
  }

  const Jid alice_ = pn("15550001");
  const Jid bob_ = pn("15550002");
  const Jid own_ = pn("15550009");
};

TEST_F(DeviceRefreshTest, GroupRefreshAsksForEveryUserAndTheOwnAccountOnceAndAppliesTheAnswer) {
  // The own user is not listed: it is added once.
  auto out = start(resolve_group_devices(registry_, group_of({alice_, bob_}), own_, true));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), UnorderedElementsAre(alice_.to_string(), bob_.to_string(), own_.to_string()));
  answer_usync(0, {usync_user(alice_, {0, 3}, "ha"), usync_user(bob_, {0}, "hb"), usync_user(own_, {0, 1}, "ho")});
  run_until([&] { return out->has_value(); });

  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(),
              UnorderedElementsAre(alice_.with_device(0), alice_.with_device(3), bob_.with_device(0),
                                   own_.with_device(0), own_.with_device(1)));
  const auto row = stored_row(alice_.user.str());
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->phash, "ha");
  EXPECT_EQ(row->timestamp, 1'800'000'000);
  EXPECT_EQ(sink_->written.size(), 1u);
}

TEST_F(DeviceRefreshTest, AGroupListingTheOwnUserDoesNotAskForItTwice) {
  auto out = start(resolve_group_devices(registry_, group_of({alice_, own_}), own_, true));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), UnorderedElementsAre(alice_.to_string(), own_.to_string()));
  answer_usync(0, {usync_user(alice_, {0}, "ha")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  // A user the answer gives no list for is left out.
  EXPECT_THAT(out->value().value(), ElementsAre(alice_.with_device(0)));
}

TEST_F(DeviceRefreshTest, TheOwnDigitsOnAnotherServerAreSomeoneElse) {
  Jid same_digits_lid = own_;
  same_digits_lid.server = JidServer::Lid;
  auto out = start(resolve_group_devices(registry_, group_of({alice_, same_digits_lid}), own_, true));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0),
              UnorderedElementsAre(alice_.to_string(), same_digits_lid.to_string(), own_.to_string()));
  answer_usync(0, {usync_user(alice_, {0}, "ha"), usync_user(own_, {0, 1}, "ho")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(), ::testing::IsSupersetOf({alice_.with_device(0), own_.with_device(0),
                                                             own_.with_device(1)}));
}

TEST_F(DeviceRefreshTest, AnInvalidationWhileTheRequestIsInFlightMakesTheRefreshAskAgain) {
  put_row(list_of(alice_.user.str(), {0, 3}));
  auto out = start(resolve_group_devices(registry_, group_of({alice_}), own_, true));
  wait_for_writes(1);

  // Alice's lists are declared stale while the first answer is on its way.
  drive_void(invalidate_device_cache(registry_, alice_.user.str()));
  answer_usync(0, {usync_user(alice_, {0, 3}, "stale"), usync_user(own_, {0}, "ho")});
  run_until_done_or_request(out, 2);
  ASSERT_EQ(sink_->written.size(), 2u) << "the stale answer was applied instead of being asked again";
  EXPECT_FALSE(cached(alice_.user.str()));  // nothing of the stale answer was written

  answer_usync(1, {usync_user(alice_, {0}, "fresh"), usync_user(own_, {0}, "ho")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(), UnorderedElementsAre(alice_.with_device(0), own_.with_device(0)));
  EXPECT_EQ(stored_row(alice_.user.str())->phash, "fresh");
}

TEST_F(DeviceRefreshTest, AChangeOfAnUnrelatedUserDoesNotMakeTheRefreshAskAgain) {
  auto out = start(resolve_group_devices(registry_, group_of({alice_}), own_, true));
  wait_for_writes(1);
  drive_void(invalidate_device_cache(registry_, "15557777"));
  answer_usync(0, {usync_user(alice_, {0}, "ha"), usync_user(own_, {0}, "ho")});
  run_until_done_or_request(out, 2);
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE(out->value().has_value());
  EXPECT_EQ(sink_->written.size(), 1u);
}

TEST_F(DeviceRefreshTest, ThreeAttemptsThatEachSawAChangeFailAndApplyNothing) {
  auto out = start(resolve_group_devices(registry_, group_of({alice_}), own_, true));
  for (std::size_t attempt = 0; attempt < kMaxRefreshAttempts; ++attempt) {
    run_until_done_or_request(out, attempt + 1);
    ASSERT_EQ(sink_->written.size(), attempt + 1);
    drive_void(invalidate_device_cache(registry_, alice_.user.str()));
    answer_usync(attempt, {usync_user(alice_, {0, 4}, "h" + std::to_string(attempt)), usync_user(own_, {0}, "ho")});
  }
  run_until_done_or_request(out, kMaxRefreshAttempts + 1);
  ASSERT_TRUE(out->has_value());
  ASSERT_FALSE(out->value().has_value());
  EXPECT_EQ(out->value().error().message(), kGroupRefreshKeptChanging);
  EXPECT_EQ(sink_->written.size(), kMaxRefreshAttempts);  // no fourth request
  EXPECT_FALSE(stored_row(alice_.user.str()).has_value());
  EXPECT_FALSE(stored_row(own_.user.str()).has_value());
}

TEST_F(DeviceRefreshTest, NoLockIsHeldDuringTheRequestAndTheLidPnLockComesFirst) {
  auto out = start(resolve_group_devices(registry_, group_of({alice_}), own_, true));
  wait_for_writes(1);
  // While the request is in flight both locks are free.
  {
    auto lid_pn_free = registry_.lid_pn_lock->try_lock();
    EXPECT_TRUE(lid_pn_free.has_value());
  }
  // With the LID-PN lock held elsewhere the refresh waits for it without
  // taking the topology lock: an invalidation still runs to its end.
  auto held = drive(registry_.lid_pn_lock->lock());
  answer_usync(0, {usync_user(alice_, {0}, "ha"), usync_user(own_, {0}, "ho")});
  run_until([&] { return registry_.lid_pn_lock->waiting() == 1; });
  drive_void(invalidate_device_cache(registry_, "15557777"));
  EXPECT_FALSE(out->has_value());
  held.release();
  run_until([&] { return out->has_value(); });
  EXPECT_TRUE(out->value().has_value());
}

TEST_F(DeviceRefreshTest, ListsOfUsersNotAskedForAreIgnored) {
  const Jid intruder = pn("15558888");
  auto out = start(get_user_devices(registry_, {alice_.with_device(4)}));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), ElementsAre(alice_.to_string()));
  answer_usync(0, {usync_user(alice_, {0, 2}, "ha"), usync_user(intruder, {0}, "hx")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(), ElementsAre(alice_.with_device(0), alice_.with_device(2)));
  EXPECT_FALSE(stored_row(intruder.user.str()).has_value());
  EXPECT_EQ(cached(intruder.user.str()), nullptr);
}

TEST_F(DeviceRefreshTest, UsersTheRegistryKnowsAreNotAskedFor) {
  put_row(list_of(alice_.user.str(), {0, 1}));
  auto out = start(get_user_devices(registry_, {bob_, alice_, bob_}));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), ElementsAre(bob_.to_string()));  // once, alice not at all
  answer_usync(0, {usync_user(bob_, {0}, "hb")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  // Known devices first, then the fetched ones.
  EXPECT_THAT(out->value().value(), ElementsAre(alice_.with_device(0), alice_.with_device(1), bob_.with_device(0)));

  auto again = drive(get_user_devices(registry_, {alice_, bob_}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(sink_->written.size(), 1u);  // all known now: no request
}

TEST_F(DeviceRefreshTest, TheAuthoritativeRefreshFailsWhenTheAnswerOmitsARequestedUser) {
  auto out = start(refresh_device_lists(registry_, {alice_, bob_}));
  wait_for_writes(1);
  answer_usync(0, {usync_user(alice_, {0}, "ha")});
  run_until([&] { return out->has_value(); });
  ASSERT_FALSE(out->value().has_value());
  EXPECT_THAT(out->value().error().chain_text(),
              HasSubstr("omitted user"));
  EXPECT_FALSE(stored_row(alice_.user.str()).has_value());
}

// A device sync asks the server even for users the registry knows, and
// only an answered list replaces the stored one: a failed query or a user
// the answer leaves out keeps the last verified list.
TEST_F(DeviceRefreshTest, ASyncReplacesOnlyAnsweredListsAndKeepsTheStoredOnesOnFailure) {
  put_row(list_of(alice_.user.str(), {0, 1}));
  put_row(list_of(bob_.user.str(), {0, 4}));

  auto failed = start(sync_user_devices(registry_, {alice_}));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), ElementsAre(alice_.to_string())) << "asked although the registry knows alice";
  const auto id = ferrule::client::test::id_of(sink_->written.at(0));
  ASSERT_TRUE(client_->deliver_response(ferrule::client::test::answer(
      id, "error", {NodeBuilder("error").attr("code", "500").attr("text", "internal-server-error").build()})));
  run_until([&] { return failed->has_value(); });
  ASSERT_FALSE(failed->value().has_value());
  auto kept = stored_row(alice_.user.str());
  ASSERT_TRUE(kept.has_value()) << "a failed sync dropped the last verified list";
  EXPECT_EQ(kept->devices.size(), 2u);

  auto synced = start(sync_user_devices(registry_, {bob_, alice_}));
  wait_for_writes(2);
  answer_usync(1, {usync_user(alice_, {0, 2}, "ha")});
  run_until([&] { return synced->has_value(); });
  ASSERT_TRUE(synced->value().has_value()) << synced->value().error().chain_text();
  EXPECT_THAT(synced->value().value(), UnorderedElementsAre(alice_.with_device(0), alice_.with_device(2)));
  auto replaced = stored_row(alice_.user.str());
  ASSERT_TRUE(replaced.has_value());
  ASSERT_EQ(replaced->devices.size(), 2u);
  EXPECT_EQ(replaced->devices[1].device_id, 2);
  auto unanswered = stored_row(bob_.user.str());
  ASSERT_TRUE(unanswered.has_value()) << "a user the answer left out lost its list";
  EXPECT_EQ(unanswered->devices.size(), 2u);
}

TEST_F(DeviceRefreshTest, AnAnswerWithAPairStoresTheListUnderTheLidAndRemovesThePhoneNumberRow) {
  const Jid alice_lid = lid("100200");
  put_row(list_of(alice_.user.str(), {0, 6}));
  auto out = start(refresh_device_lists(registry_, {alice_lid}));
  wait_for_writes(1);
  answer_usync(0, {usync_user(alice_lid, {0, 2}, "hl", alice_)});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();

  const auto row = stored_row("100200");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->devices.size(), 2u);
  EXPECT_FALSE(stored_row(alice_.user.str()).has_value());
  // The phone number now finds the LID-keyed list.
  const auto found = drive(get_devices_from_registry(registry_, alice_));
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(*found, ElementsAre(alice_.with_device(0), alice_.with_device(2)));
  // Device 6 left the list: its sender-key rows were deleted.
  EXPECT_THAT(store_->deleted_sender_key_rows, ::testing::Contains(alice_.with_device(6).to_string()));
}

TEST_F(DeviceRefreshTest, ALidAddressedGroupResolvesMappedParticipantsByPhoneAndReturnsLidDevices) {
  const Jid alice_lid = lid("100200");
  put_row(list_of(alice_.user.str(), {0, 5}));
  put_row(list_of(own_.user.str(), {0}));
  GroupRoutingInfo group = group_of({alice_lid});
  group.addressing_mode = AddressingMode::Lid;
  group.lid_to_pn_map = {{"100200", alice_}};
  const auto devices = drive(resolve_group_devices(registry_, group, own_, false));
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_THAT(*devices, UnorderedElementsAre(alice_lid.with_device(0), alice_lid.with_device(5), own_.with_device(0)));
  EXPECT_TRUE(sink_->written.empty());
}

}  // namespace
}  // namespace ferrule::client::device_registry::testing
