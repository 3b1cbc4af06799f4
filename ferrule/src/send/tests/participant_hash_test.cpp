// The participant hash of a group send: every device as "user.0:device@server"
// (device 0 included), sorted byte-wise, SHA-256, "2:" and 8 base64
// characters. The expected values were computed independently from the
// texts written out here.
#include "ferrule/src/send/participant_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace ferrule::send {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

Jid device(std::string_view user, JidServer server, std::uint16_t number) {
  Jid jid = Jid::with_user_server(user, server);
  jid.device = number;
  return jid;
}

TEST(ParticipantHash, KnownLists) {
  const struct {
    const char* name;
    std::vector<Jid> devices;
    const char* expected;
  } cases[] = {
      // SHA-256 of nothing starts e3 b0 c4 42 98 fc.
      {"empty", {}, "2:47DEQpj8"},
      // "123.0:0@u.zaravuzu.net": the device is written although it is 0,
      // which the JID's own text form ("123@u.zaravuzu.net", 2:pBQjmSA/) omits.
      {"device zero", {device("123", JidServer::Pn, 0)}, "2:R5NkG6ne"},
      {"the same device twice", {device("123", JidServer::Pn, 0), device("123", JidServer::Pn, 0)}, "2:KoL08E7z"},
      // "456.0:3@lid", "123.0:0@u.zaravuzu.net" and the group server alone.
      {"mixed",
       {device("456", JidServer::Lid, 3), device("123", JidServer::Pn, 0), device("", JidServer::Group, 0)},
       "2:L87p/guV"},
      // "123.0:5@lid" and "456.0:0@lid", in either order of the list.
      {"two LID devices", {device("456", JidServer::Lid, 0), device("123", JidServer::Lid, 5)}, "2:4Bn7dqa5"},
      {"two LID devices reversed", {device("123", JidServer::Lid, 5), device("456", JidServer::Lid, 0)},
       "2:4Bn7dqa5"},
      {"one LID device", {device("123", JidServer::Lid, 5)}, "2:Kmb55AAr"},
  };
  for (const auto& c : cases) {
    const auto hash = participant_hash(c.devices);
    ASSERT_TRUE(hash) << c.name;
    EXPECT_EQ(*hash, c.expected) << c.name;
    EXPECT_EQ(hash->size(), 10U) << c.name;
  }
}

TEST(ParticipantHash, TheOrderOfTheListDoesNotMatter) {
  std::vector<Jid> devices{device("456", JidServer::Lid, 3), device("123", JidServer::Pn, 0),
                           device("", JidServer::Group, 0)};
  const auto forward = participant_hash(devices);
  std::reverse(devices.begin(), devices.end());
  EXPECT_EQ(participant_hash(devices), forward);
  std::swap(devices[0], devices[1]);
  EXPECT_EQ(participant_hash(devices), forward);
}

TEST(ParticipantHash, TextsThatReachTheLimitAreRefused) {
  const std::vector<Jid> devices{device("123", JidServer::Pn, 0), device("456", JidServer::Lid, 3)};
  // "123.0:0@u.zaravuzu.net" is 22 bytes, "456.0:3@lid" 11: 33 in all.
  const auto refused = participant_hash(devices, 33);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rendered_bytes, 33U);
  EXPECT_EQ(refused.error().message(), "participant list is too large to hash: 33 bytes of rendered JIDs");
  EXPECT_TRUE(participant_hash(devices, 34));
}

TEST(ParticipantHash, TheAgentIsWrittenAsZero) {
  Jid with_agent = device("123", JidServer::Pn, 4);
  with_agent.agent = 5;
  const std::vector<Jid> a{with_agent};
  const std::vector<Jid> b{device("123", JidServer::Pn, 4)};
  EXPECT_EQ(participant_hash(a), participant_hash(b));
}

}  // namespace
}  // namespace ferrule::send
