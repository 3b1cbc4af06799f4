// Tests of the two-slot JID collector.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/history_sync/jid_pair.h"

namespace ferrule::ferrobase::history_sync {
namespace {

binary::Jid jp_jid(const char* user, binary::JidServer server, std::uint8_t agent) {
  binary::Jid jid;
  jid.user = binary::CompactText(user);
  jid.server = server;
  jid.agent = agent;
  return jid;
}

TEST(JidPairTest, AgentsCountOnlyOffTheUserLidAndHostedServers) {
  JidPair user;
  user.insert(jp_jid("1555", binary::JidServer::Pn, 0));
  user.insert(jp_jid("1555", binary::JidServer::Pn, 7));
  EXPECT_TRUE(user.first());
  EXPECT_FALSE(user.second()) << "only the agent differs on the user server";

  JidPair group;
  group.insert(jp_jid("1203", binary::JidServer::Group, 0));
  group.insert(jp_jid("1203", binary::JidServer::Group, 7));
  ASSERT_TRUE(group.second());
  EXPECT_EQ(group.second()->agent, 7);
  group.insert(jp_jid("9999", binary::JidServer::Group, 0));
  EXPECT_EQ(group.first()->agent, 0);
  EXPECT_EQ(group.second()->agent, 7) << "a third distinct JID is dropped";
  EXPECT_EQ(group.second()->user.view(), "1203");
}

TEST(JidPairTest, TheFirstOfferedStaysFirst) {
  JidPair pair;
  pair.insert(jp_jid("1", binary::JidServer::Lid, 0));
  pair.insert(jp_jid("1", binary::JidServer::Pn, 0));
  pair.insert(jp_jid("1", binary::JidServer::Lid, 3));
  ASSERT_TRUE(pair.first() && pair.second());
  EXPECT_EQ(pair.first()->server, binary::JidServer::Lid);
  EXPECT_EQ(pair.second()->server, binary::JidServer::Pn);
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
