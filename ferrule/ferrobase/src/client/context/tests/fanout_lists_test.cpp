#include "ferrule/ferrobase/src/client/context/fanout_lists.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::client::context {
namespace {

using binary::CompactText;
using binary::JidServer;
using binary::Node;
using binary::NodeBuilder;
using Jids = std::vector<Jid>;

Jid fl_jid(std::string_view user, std::uint16_t device = 0, JidServer server = JidServer::Pn, std::uint8_t agent = 0) {
  return Jid{CompactText(user), server, agent, device, 0};
}

TEST(FanoutLists, SortDedup) {
  const struct {
    Jids in;
    Jids out;
  } cases[] = {
      {{fl_jid("2", 1), fl_jid("10", 0), fl_jid("2", 1)}, {fl_jid("10", 0), fl_jid("2", 1)}},
      // agent does not count on the user server: the first in input order stays
      {{fl_jid("5", 0, JidServer::Pn, 3), fl_jid("5", 0, JidServer::Pn, 1)}, {fl_jid("5", 0, JidServer::Pn, 3)}},
      // but it does on the group server
      {{fl_jid("5", 0, JidServer::Group, 3), fl_jid("5", 0, JidServer::Group, 1)},
       {fl_jid("5", 0, JidServer::Group, 1), fl_jid("5", 0, JidServer::Group, 3)}},
      {{fl_jid("1", 0, JidServer::Lid), fl_jid("1", 0, JidServer::Pn)},
       {fl_jid("1", 0, JidServer::Pn), fl_jid("1", 0, JidServer::Lid)}},
      {{}, {}},
  };
  for (auto c : cases) {
    jid_list::sort_dedup(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(FanoutLists, SortDedupUsersKeepsTheFirstEntry) {
  Jids list{fl_jid("u", 3), fl_jid("a", 2), fl_jid("u", 1), fl_jid("u", 4, JidServer::Lid)};
  jid_list::sort_dedup_users(list);
  EXPECT_EQ(list, (Jids{fl_jid("a", 2), fl_jid("u", 3), fl_jid("u", 4, JidServer::Lid)}));
}

TEST(FanoutLists, ServerOrder) {
  const struct {
    Jid a;
    Jid b;
    std::weak_ordering order;
  } cases[] = {
      // "g.zaravuzu.net" sorts before "legacy.zaravuzu.net" (the user server's order domain)
      {fl_jid("9", 0, JidServer::Group), fl_jid("1"), std::weak_ordering::less},
      {fl_jid("1"), fl_jid("2"), std::weak_ordering::less},
      {fl_jid("1", 2), fl_jid("1", 1), std::weak_ordering::greater},
      {fl_jid("1", 0, JidServer::Pn, 5), fl_jid("1"), std::weak_ordering::equivalent},
  };
  for (const auto& c : cases) EXPECT_EQ(server_order(c.a, c.b), c.order) << c.a.to_string() << " " << c.b.to_string();
}

TEST(FanoutLists, CollectDistinctDevices) {
  const Jid own = fl_jid("me", 7);
  const struct {
    Jids devices;
    Jids out;
  } cases[] = {
      {{}, {own}},
      {{fl_jid("b", 1), fl_jid("a", 99), fl_jid("c", 1, JidServer::HostedLid), fl_jid("b", 1)}, {fl_jid("b", 1), own}},
      // own user and device on the LID server: own is not added
      {{fl_jid("me", 7, JidServer::Lid)}, {fl_jid("me", 7, JidServer::Lid)}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_distinct_devices(c.devices, own), c.out);
}

TEST(FanoutLists, RemoveSelfAndHosted) {
  Jids list{fl_jid("a", 1), fl_jid("me", 7, JidServer::Lid), fl_jid("h", 99), fl_jid("x", 0, JidServer::Hosted),
            fl_jid("me", 6)};
  device_list::remove_self_and_hosted(list, fl_jid("me", 7));
  EXPECT_EQ(list, (Jids{fl_jid("a", 1), fl_jid("me", 6)}));
}

TEST(FanoutLists, RetainMatching) {
  const Jids allowed{fl_jid("a"), fl_jid("z"), fl_jid("y")};
  Jids same_size{fl_jid("b"), fl_jid("c"), fl_jid("d")};
  device_list::retain_matching(same_size, allowed);
  EXPECT_EQ(same_size, (Jids{fl_jid("b"), fl_jid("c"), fl_jid("d")}));
  Jids list{fl_jid("a"), fl_jid("b"), fl_jid("b", 2), fl_jid("a", 0, JidServer::Pn, 4)};
  device_list::retain_matching(list, allowed);
  EXPECT_EQ(list, (Jids{fl_jid("a"), fl_jid("b", 2), fl_jid("a", 0, JidServer::Pn, 4)}));
}

TEST(FanoutLists, SelectDeviceList) {
  LidToPnMap map;
  map.emplace("L1", fl_jid("P1"));
  const GroupInfo lid_group = GroupInfo::create({}, kLidAddressing, map);
  const GroupInfo pn_group = GroupInfo::create({}, kPnAddressing, map);
  using Users = std::vector<std::string>;
  EXPECT_EQ(select_device_list(false, Jids{fl_jid("a")}, {}, {}, lid_group), Users{});
  // current wins and ignores known
  EXPECT_EQ(select_device_list(true, Jids{fl_jid("a"), fl_jid("L1", 0, JidServer::Lid)}, Jids{fl_jid("f")},
                               Jids{fl_jid("a")}, lid_group),
            (Users{"L1", "P1", "a"}));
  EXPECT_EQ(select_device_list(true, Jids{fl_jid("L1", 0, JidServer::Lid)}, {}, {}, pn_group), (Users{"L1"}));
  // fallback is compared with known
  EXPECT_EQ(select_device_list(true, {}, Jids{fl_jid("f"), fl_jid("g")}, Jids{fl_jid("g")}, lid_group), (Users{"f"}));
}

std::vector<std::string> fl_to_users(const Node& participants) {
  std::vector<std::string> users;
  for (const auto& child : *participants.children()) users.push_back(child.attrs.find("jid")->to_string());
  return users;
}

TEST(FanoutLists, MergeParticipants) {
  const Jids recipients{fl_jid("1", 3), fl_jid("2", 0, JidServer::Lid, 0)};
  const auto no_children = merge_participants(NodeBuilder("message").build(), recipients);
  ASSERT_EQ(no_children.children()->size(), 1u);
  EXPECT_EQ(fl_to_users(no_children.children()->front()),
            (std::vector<std::string>{fl_jid("1").to_string(), fl_jid("2", 0, JidServer::Lid).to_string()}));

  const auto with_children =
      merge_participants(NodeBuilder("message").children({NodeBuilder("enc").build()}).build(), recipients);
  ASSERT_EQ(with_children.children()->size(), 2u);
  EXPECT_EQ(with_children.children()->front().tag.view(), "participants");

  // "1" is listed already under another server: only "2" is added
  const auto merged = merge_participants(
      NodeBuilder("message")
          .children({NodeBuilder("enc").build(),
                     NodeBuilder("participants")
                         .children({NodeBuilder("to").attr("jid", "1@lid").build()})
                         .build()})
          .build(),
      recipients);
  const auto& participants = (*merged.children())[1];
  EXPECT_EQ(fl_to_users(participants),
            (std::vector<std::string>{"1@lid", fl_jid("2", 0, JidServer::Lid).to_string()}));
}

}  // namespace
}  // namespace ferrule::ferrobase::client::context
