#include "ferrule/ferrobase/src/iq/groups/group_requests.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::CompactText;
using binary::JidServer;

const Jid gr_group{CompactText("120363"), JidServer::Group, 0, 0, 0};

TEST(GroupRequests, ParticipantsFromJids) {
  const std::vector<Jid> jids{Jid::with_user("1"), Jid{CompactText("averyveryverylonguser-1234567890"), JidServer::Lid, 0, 2, 0}};
  const auto request = GroupParticipantsRequest::from_jids(gr_group, jids);
  EXPECT_EQ(request.group, gr_group);
  ASSERT_EQ(request.participants.size(), 2u);
  for (std::size_t i = 0; i < jids.size(); ++i) {
    EXPECT_EQ(request.participants[i].jid, jids[i]);
    EXPECT_FALSE(request.participants[i].phone_number.has_value());
    EXPECT_FALSE(request.participants[i].privacy_token.has_value());
  }
  EXPECT_TRUE(GroupParticipantsRequest::from_jids(gr_group, {}).participants.empty());
}

TEST(GroupRequests, SmallRecords) {
  EXPECT_EQ(GroupFlagRequest::on(gr_group), GroupFlagRequest(gr_group, 1));
  EXPECT_EQ(GroupFlagRequest::off(gr_group), GroupFlagRequest(gr_group, 0));
  EXPECT_TRUE(GroupFlagRequest(gr_group, 7).is_on());
  EXPECT_EQ(GroupExpirationRequest::off(gr_group), GroupExpirationRequest(gr_group, 0));
  EXPECT_EQ(GroupExpirationRequest(gr_group, 86400).expiration, 86400u);
  const std::vector<std::pair<Jid, std::uint8_t>> items{{Jid::with_user_server("a", JidServer::Group), 1},
                                                        {Jid::with_user_server("b", JidServer::Group), 0}};
  const LinkGroupsRequest link(gr_group, items);
  EXPECT_EQ(link.parent, gr_group);
  EXPECT_EQ(link.groups, items);
  const CommunityGroupRequest pair(items[1].first, items[0].first);
  EXPECT_EQ(pair.first, items[1].first);
  EXPECT_EQ(pair.second, items[0].first);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
