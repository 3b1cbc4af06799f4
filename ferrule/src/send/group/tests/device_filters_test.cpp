#include "ferrule/src/send/group/device_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/src/send/group/member_index.h"

namespace ferrule::send::group {
namespace {

using ferrule::ferrobase::binary::JidServer;

Jid df_device(std::string_view user, std::uint16_t device, JidServer server = JidServer::Pn,
              std::uint8_t agent = 0) {
  Jid jid = Jid::with_user_server(user, server);
  jid.device = device;
  jid.agent = agent;
  return jid;
}

TEST(GroupDeviceFilters, MissedDevicesKeepsOnlyUsersTheSendCovered) {
  const std::vector<Jid> reached = {df_device("111", 0), df_device("111", 2), df_device("222", 0)};
  const std::vector<Jid> resolved = {df_device("333", 0), df_device("111", 0), df_device("111", 5),
                                     df_device("222", 7), df_device("111", 2)};
  // 333 was never covered; 111:0, 111:2 were reached.
  EXPECT_EQ(missed_devices(reached, resolved), (std::vector<Jid>{df_device("111", 5), df_device("222", 7)}));
  EXPECT_TRUE(missed_devices({}, resolved).empty());
}

TEST(GroupDeviceFilters, AgentCountsOnlyOutsideTheUserServers) {
  struct Case {
    JidServer server;
    bool missed;
  };
  for (const auto& c : {Case{JidServer::Pn, false}, Case{JidServer::Lid, false},
                        Case{JidServer::Hosted, false}, Case{JidServer::Bot, true}}) {
    const std::vector<Jid> reached = {df_device("111", 1, c.server, 0)};
    const std::vector<Jid> resolved = {df_device("111", 1, c.server, 3)};
    EXPECT_EQ(missed_devices(reached, resolved).size(), c.missed ? 1U : 0U) << static_cast<int>(c.server);
  }
}

TEST(GroupDeviceFilters, DirectMissedDevicesNeverNamesANewDevice) {
  const std::vector<Jid> now = {df_device("111", 0), df_device("111", 3), df_device("111", 9)};
  const std::vector<Jid> at_send = {df_device("111", 0), df_device("111", 3)};
  const std::vector<Jid> reached = {df_device("111", 0)};
  EXPECT_EQ(direct_missed_devices(now, at_send, reached), (std::vector<Jid>{df_device("111", 3)}));
  EXPECT_TRUE(direct_missed_devices(now, {}, reached).empty());
}

TEST(GroupDeviceFilters, SameUserServerByServer) {
  EXPECT_TRUE(same_user_server(df_device("111", 2), "111", std::nullopt));
  EXPECT_FALSE(same_user_server(df_device("111", 2), "222", std::string_view("111")));
  EXPECT_TRUE(same_user_server(df_device("900", 0, JidServer::Lid), "111", std::string_view("900")));
  EXPECT_FALSE(same_user_server(df_device("900", 0, JidServer::Lid), "900", std::nullopt));
  EXPECT_FALSE(same_user_server(df_device("111", 0, JidServer::Group), "111", std::string_view("111")));
}

TEST(GroupDeviceFilters, SelfHostedAndSenderParticipant) {
  const Jid sender = df_device("111", 4);
  const std::vector<Jid> devices = {df_device("111", 4),
                                    df_device("111", 0),
                                    df_device("222", 99),
                                    df_device("333", 1, JidServer::Hosted),
                                    df_device("444", 1, JidServer::HostedLid),
                                    df_device("555", 2)};
  EXPECT_EQ(copy_without_self_and_hosted(devices, sender),
            (std::vector<Jid>{df_device("111", 0), df_device("555", 2)}));
  EXPECT_EQ(nonzero_devices(devices).size(), 5U);

  auto members = std::make_shared<const std::vector<Jid>>(std::vector<Jid>{df_device("222", 0)});
  const auto added = ensure_sender_participant(members, sender);
  ASSERT_EQ(added->size(), 2U);
  EXPECT_EQ(added->back(), df_device("111", 0));
  EXPECT_EQ(ensure_sender_participant(added, sender), added);  // shared list kept, not copied
}

TEST(GroupMemberIndex, HashesUsersOnceSortedAndStableWithinTheRun) {
  using member_index::DeviceListUser;
  using member_index::LidPnPair;
  const std::vector<DeviceListUser> lists = {{"111"}, {"222"}, {"111"}};
  const std::vector<LidPnPair> pairs = {{"900", "111"}, {"", "222"}};
  const auto index = member_index::from_lists(lists, pairs);
  ASSERT_EQ(index.size(), 4U);  // 111, 222, 900 and the empty text
  EXPECT_TRUE(std::is_sorted(index.begin(), index.end()));
  EXPECT_EQ(index, member_index::from_lists(lists, pairs));
  EXPECT_NE(member_index::user_hash("111"), member_index::user_hash("1110"));
  EXPECT_TRUE(member_index::from_lists({}, {}).empty());
}

TEST(GroupIqResult, AttributesInOrderAndIdOnlyWhenGiven) {
  const Jid server = Jid::with_user_server("", JidServer::Pn);
  const auto with_id = iq::result_stanza(server, std::string_view("42"));
  ASSERT_EQ(with_id.attrs.size(), 3U);
  EXPECT_EQ(with_id.tag.view(), "iq");
  EXPECT_EQ(with_id.attr_str("type")->view(), "result");
  EXPECT_EQ(with_id.attr_str("id")->view(), "42");
  const auto without = iq::result_stanza(server, std::nullopt);
  EXPECT_EQ(without.attrs.size(), 2U);
  EXPECT_FALSE(without.content.has_value());
}

}  // namespace
}  // namespace ferrule::send::group
