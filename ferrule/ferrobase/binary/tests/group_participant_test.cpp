// The participant JID of a chat's message: only group chats name one.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/group_participant.h"

namespace ferrule::ferrobase::binary {
namespace {

struct GroupParticipantCase {
  JidServer chat_server;
  std::string_view participant;
  std::optional<std::string> expected;
};

TEST(GroupParticipantTest, OnlyAGroupChatGivesTheParsedParticipant) {
  const GroupParticipantCase cases[] = {
      {JidServer::Group, "15551234567@u.zaravuzu.net", "15551234567@u.zaravuzu.net"},
      {JidServer::Group, "100200:3@lid", "100200:3@lid"},
      {JidServer::Group, "15551234567@nowhere.example", std::nullopt},  // not a known server
      {JidServer::Group, "not a jid", std::nullopt},
      {JidServer::Group, "", std::nullopt},
      {JidServer::Pn, "15551234567@u.zaravuzu.net", std::nullopt},
      {JidServer::Lid, "15551234567@u.zaravuzu.net", std::nullopt},
      {JidServer::Broadcast, "15551234567@u.zaravuzu.net", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = jid::participant_for_group_chat(c.chat_server, c.participant);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.participant;
    if (got) {
      EXPECT_EQ(got->to_string(), *c.expected);
    }
  }
}

TEST(GroupParticipantTest, KeepsTheParticipantsDeviceAndServer) {
  const auto lid = Jid::parse("100200:7@lid");
  ASSERT_TRUE(lid);
  const auto got = jid::participant_for_group_chat(JidServer::Group, lid->to_string());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *lid);
  EXPECT_EQ(got->device, 7);
  EXPECT_EQ(got->server, JidServer::Lid);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
