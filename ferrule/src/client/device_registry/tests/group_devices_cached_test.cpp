// The memo of a group's resolved devices: reused at the same journal
// sequence, revalidated across unrelated changes, dropped when a user of
// the group changed (in either identity form), the own user changed, the
// participant record is another object or the journal dropped changes.
#include "ferrule/src/client/device_registry/group_devices_cached.h"

#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_registry::testing {
namespace {

using ferrule::ferrobase::cached_records::AddressingMode;
using MemoResult = std::expected<SharedDeviceJids, GeneralError>;

class GroupDevicesCachedTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    put_row(list_of(alice_pn_.user.str(), {0, 1}));
    put_row(list_of(own_.user.str(), {0}));
    auto context = std::make_shared<ParticipantContext>();
    context->participants = {alice_lid_};
    context->lid_to_pn_map = {{alice_lid_.user.str(), alice_pn_}};
    context->addressing_mode = AddressingMode::Lid;
    context_ = context;
  }
  MemoResult resolve(const GroupDeviceResolution& memo, std::shared_ptr<const ParticipantContext> context) {
    return drive(resolve_group_devices_cached(registry_, memo, group_, std::move(context), own_));
  }
  void change(std::vector<std::string> users) { registry_.topology->journal().record(users); }
  static std::uint64_t read(const std::atomic<std::uint64_t>& counter) { return counter.load(); }

  const Jid group_ = device(pn("120363000000000001"), 0, JidServer::Group);
  const Jid alice_pn_ = pn("15550001");
  const Jid alice_lid_ = lid("900001");
  const Jid own_ = pn("15550009");
  std::shared_ptr<const ParticipantContext> context_;
  GroupDeviceResolution memo_{};
};

TEST_F(GroupDevicesCachedTest, HitRevalidateAndHitAgain) {
  const auto first = resolve(memo_, context_);
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(read(memo_.stats().group_devices_miss), 1u);
  EXPECT_EQ((*first)->size(), 3u) << "alice's two devices (as LID devices) and the own primary";

  const auto second = resolve(memo_, context_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get()) << "the same shared list";
  EXPECT_EQ(read(memo_.stats().group_devices_hit), 1u);

  change({"15557777"});
  const auto third = resolve(memo_, context_);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->get(), first->get());
  EXPECT_EQ(read(memo_.stats().group_devices_revalidated), 1u);
  const auto fourth = resolve(memo_, context_);
  EXPECT_EQ(read(memo_.stats().group_devices_hit), 2u);
  EXPECT_EQ(fourth->get(), first->get());
}

TEST_F(GroupDevicesCachedTest, WhatMakesAnEntryStale) {
  struct Case {
    const char* what;
    std::vector<std::string> changed;
  };
  const std::vector<Case> cases = {
      {"participant under its phone-number form", {"15550001"}},
      {"participant under its LID", {"900001"}},
      {"the own user", {"15550009"}},
  };
  for (const auto& c : cases) {
    GroupDeviceResolution memo;
    const auto first = resolve(memo, context_);
    ASSERT_TRUE(first);
    change(c.changed);
    const auto second = resolve(memo, context_);
    ASSERT_TRUE(second);
    EXPECT_EQ(read(memo.stats().group_devices_stale), 1u) << c.what;
    EXPECT_NE(second->get(), first->get()) << c.what << ": resolved again";
  }
}

TEST_F(GroupDevicesCachedTest, AJournalThatDroppedChangesCannotConfirmTheEntry) {
  ASSERT_TRUE(resolve(memo_, context_));
  for (std::size_t i = 0; i <= device_topology::kDefaultJournalCapacity; ++i) change({"other" + std::to_string(i)});
  ASSERT_TRUE(resolve(memo_, context_));
  EXPECT_EQ(read(memo_.stats().group_devices_stale), 1u);
}

TEST_F(GroupDevicesCachedTest, ANewParticipantRecordMakesTheEntryUnusable) {
  ASSERT_TRUE(resolve(memo_, context_));
  const auto same_members = std::make_shared<const ParticipantContext>(*context_);
  ASSERT_TRUE(resolve(memo_, same_members));
  EXPECT_EQ(read(memo_.stats().group_devices_participants_changed), 1u);
}

TEST_F(GroupDevicesCachedTest, SwitchedOffEveryCallResolvesAndNothingIsStored) {
  GroupDeviceResolution off(ferrule::cache::kDefaultDeviceResolutionCapacity, false);
  const auto first = resolve(off, context_);
  const auto second = resolve(off, context_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ(read(off.stats().group_devices_bypassed), 2u);
  EXPECT_EQ(drive(off.cache().entry_count()), 0u);
}

TEST_F(GroupDevicesCachedTest, AFailedResolutionKeepsTheOlderEntry) {
  const auto first = resolve(memo_, context_);
  ASSERT_TRUE(first);
  // A new participant nobody knows: the resolution asks the server, which
  // fails.
  auto grown = std::make_shared<ParticipantContext>(*context_);
  grown->participants.push_back(pn("15550005"));
  auto out = start(resolve_group_devices_cached(registry_, memo_, group_, grown, own_));
  wait_for_writes(1);
  const auto id = ferrule::client::test::id_of(sink_->written.at(0));
  ASSERT_TRUE(client_->deliver_response(ferrule::client::test::answer(id, "error", {})));
  run_until([&] { return out->has_value(); });
  EXPECT_FALSE(out->value().has_value());
  const auto kept = drive(memo_.cache().get(group_));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->devices.get(), first->get());
}

}  // namespace
}  // namespace ferrule::client::device_registry::testing
