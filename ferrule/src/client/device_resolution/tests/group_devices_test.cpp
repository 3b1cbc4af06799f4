// The devices of a group send through the registry's group resolution: a
// refresh of an empty group asks for the own user alone, and a LID-addressed
// group asks for a participant the group's table cannot map under its LID
// and returns its devices as LID devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_resolution {
namespace {

using device_registry::testing::lid;
using device_registry::testing::list_of;
using device_registry::testing::pn;
using device_registry::testing::RegistryFixture;
using device_registry::testing::usync_user;
using ferrule::ferrobase::cached_records::AddressingMode;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class GroupDevicesTest : public RegistryFixture {
 protected:
  /// The "jid" of every <user> a written usync request asks for.
  std::vector<std::string> gd_asked_users(std::size_t index) const {
    std::vector<std::string> users;
    const Node* node = &sink_->written.at(index);
    for (const auto tag : {"usync", "list"}) {
      const Node* next = nullptr;
      if (node->children() != nullptr) {
        for (const auto& child : *node->children()) {
          if (child.tag.view() == tag) next = &child;
        }
      }
      if (next == nullptr) return users;
      node = next;
    }
    if (node->children() == nullptr) return users;
    for (const auto& user : *node->children()) {
      if (auto jid = user.attr_str("jid")) users.push_back(jid->str());
    }
    return users;
  }

  const Jid own_ = pn("15550009").with_device(3);
};

TEST_F(GroupDevicesTest, ARefreshOfAnEmptyGroupAsksForTheOwnUserAlone) {
  auto out = start(device_registry::resolve_group_devices(registry_, GroupRoutingInfo{}, own_, true));
  wait_for_writes(1);
  EXPECT_THAT(gd_asked_users(0), ElementsAre(own_.to_bare().to_string()));
  answer_usync(0, {usync_user(own_.to_bare(), {0, 3}, "ho")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(), UnorderedElementsAre(own_.with_device(0), own_.with_device(3)));
}

TEST_F(GroupDevicesTest, AnUnmappedLidParticipantIsAskedForAndReturnedUnderItsLid) {
  const Jid carol_lid = lid("300400");
  put_row(list_of(own_.user.str(), {0}));
  GroupRoutingInfo group;
  group.participants = {carol_lid};
  group.addressing_mode = AddressingMode::Lid;
  auto out = start(device_registry::resolve_group_devices(registry_, group, own_, false));
  wait_for_writes(1);
  EXPECT_THAT(gd_asked_users(0), ElementsAre(carol_lid.to_string()));
  answer_usync(0, {usync_user(carol_lid, {0, 2}, "hc")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value(),
              UnorderedElementsAre(carol_lid.with_device(0), carol_lid.with_device(2), own_.with_device(0)));
}

}  // namespace
}  // namespace ferrule::client::device_resolution
