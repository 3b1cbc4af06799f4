// Splitting JID texts without copying, and the JIDs made from a user text.
#include "ferrule/ferrobase/binary/src/jid_view.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrule::ferrobase::binary {
namespace {

std::string on_server(std::string_view user, JidServer server) {
  return std::string(user) + "@" + std::string(jid::server_text(server));
}

TEST(JidView, PartsPerText) {
  const struct {
    std::string text;
    std::optional<JidServer> server;
    std::string_view user;
    std::uint8_t agent;
    std::uint16_t device;
  } cases[] = {
      {on_server("123.4:5", JidServer::Pn), JidServer::Pn, "123", 4, 5},
      {on_server("123.4:5", JidServer::Lid), JidServer::Lid, "123.4", 0, 5},
      {on_server("abc:x", JidServer::Group), JidServer::Group, "abc", 0, 0},
      {on_server("abc:", JidServer::Pn), JidServer::Pn, "abc", 0, 0},
      {on_server("abc:65536", JidServer::Pn), JidServer::Pn, "abc", 0, 0},
      {on_server("abc:+7", JidServer::Pn), JidServer::Pn, "abc", 0, 7},
      {on_server("a.b.256", JidServer::Pn), JidServer::Pn, "a.b.256", 0, 0},
      {on_server("a.b.255", JidServer::Hosted), JidServer::Hosted, "a.b", 255, 0},
      {"15550001@" + std::string(jid::kLegacyUserServer), JidServer::Pn, "15550001", 0, 0},
      {"@" + std::string(jid::server_text(JidServer::Pn)), std::nullopt, "", 0, 0},
      {"123@example.invalid", std::nullopt, "", 0, 0},
      {"no-at-sign", std::nullopt, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto view = jid::parse_view(c.text);
    EXPECT_EQ(view.server, c.server);
    EXPECT_EQ(view.is_jid(), c.server.has_value());
    EXPECT_EQ(view.user, c.user);
    EXPECT_EQ(view.agent, c.agent);
    EXPECT_EQ(view.device, c.device);
    EXPECT_EQ(view.integrator, 0);
    if (!view.user.empty()) {
      // The user is a view into the text, not a copy.
      EXPECT_EQ(view.user.data(), c.text.data());
    }
  }
}

TEST(JidView, AgreesWithTheFullParserOnEveryKnownServer) {
  for (const auto server : {JidServer::Pn, JidServer::Lid, JidServer::Group, JidServer::Hosted,
                            JidServer::HostedLid, JidServer::Newsletter}) {
    const auto text = on_server("4477.12:3", server);
    const auto parsed = Jid::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(jid::parse_view(text).to_jid(), std::optional<Jid>(*parsed)) << text;
  }
  EXPECT_FALSE(jid::parse_view("x@example.invalid").to_jid().has_value());
}

TEST(JidFromUser, UserServerAndGivenServer) {
  const auto pn = Jid::with_user("15550001");
  EXPECT_EQ(pn, (Jid{CompactText("15550001"), JidServer::Pn, 0, 0, 0}));
  const auto lid = Jid::with_user_server("9001", JidServer::Lid);
  EXPECT_EQ(lid, (Jid{CompactText("9001"), JidServer::Lid, 0, 0, 0}));
  EXPECT_EQ(lid.to_string(), on_server("9001", JidServer::Lid));
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
