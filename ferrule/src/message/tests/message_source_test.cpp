#include "ferrule/src/message/message_source.h"

#include <gtest/gtest.h>

#include "ferrule/src/message/message_info.h"

namespace ferrule::message {
namespace {

using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Jid jid(std::string_view user, JidServer server, std::uint16_t device = 0) {
  Jid out;
  out.user = ferrobase::binary::CompactText(user);
  out.server = server;
  out.device = device;
  return out;
}

TEST(MessageSourceTest, BotMessageInNonBotChat) {
  const Jid person = jid("15550001111", JidServer::Pn);
  struct Case {
    const char* name;
    Jid chat;
    Jid sender;
    bool expected;
  };
  const Case cases[] = {
      {"reserved bot number, device 0", person, jid("13135550002", JidServer::Pn), true},
      {"reserved bot number, device 1", person, jid("13135550002", JidServer::Pn, 1), false},
      {"bot server sender in a bot chat", jid("99", JidServer::Bot), jid("99", JidServer::Bot), false},
      {"bot server sender in a person chat", person, jid("99", JidServer::Bot), true},
      {"exactly 1313555", person, jid("1313555", JidServer::Pn), true},
      {"131355 is too short", person, jid("131355", JidServer::Pn), false},
      {"13165550 is not the second prefix", person, jid("13165550", JidServer::Pn), false},
      {"131655500", person, jid("131655500", JidServer::Pn), true},
      {"prefix on the LID server", person, jid("13135550002", JidServer::Lid), false},
      {"person writing to a bot", jid("13135550002", JidServer::Pn), person, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageSource source{.chat = c.chat, .sender = c.sender};
    EXPECT_EQ(source.is_bot_message_in_non_bot_chat(), c.expected);
  }
}

TEST(MessageInfoTest, StatusExpiresStrictlyAfterOneDay) {
  const auto now = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  struct Case {
    const char* name;
    Jid chat;
    std::chrono::system_clock::duration age;
    bool expected;
  };
  const Case cases[] = {
      {"one day and a nanosecond", jid("status", JidServer::Broadcast), seconds(86'400) + nanoseconds(1), true},
      {"exactly one day", jid("status", JidServer::Broadcast), seconds(86'400), false},
      {"an hour", jid("status", JidServer::Broadcast), seconds(3'600), false},
      {"from the future", jid("status", JidServer::Broadcast), -seconds(60), false},
      {"a year, other chat", jid("15550001111", JidServer::Pn), seconds(31'536'000), false},
      {"a year, other broadcast list", jid("12345", JidServer::Broadcast), seconds(31'536'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageInfo info;
    info.source.chat = c.chat;
    info.timestamp = now - c.age;
    EXPECT_EQ(info.is_expired_status(now), c.expected);
  }
  MessageInfo ancient;
  ancient.source.chat = jid("status", JidServer::Broadcast);
  ancient.timestamp = std::chrono::system_clock::time_point::min();
  EXPECT_TRUE(ancient.is_expired_status(now));
}

}  // namespace
}  // namespace ferrule::message
