#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;

Jid make(std::string_view user, JidServer server, std::uint16_t device = 0, std::uint8_t agent = 0) {
  Jid j;
  j.user = CompactText(user);
  j.server = server;
  j.device = device;
  j.agent = agent;
  return j;
}

TEST(JidAddressTest, NamesFromJids) {
  EXPECT_EQ(with_jid(make("123", JidServer::Pn)).text(), "123@legacy.zaravuzu.net.0");
  EXPECT_EQ(with_jid(make("123", JidServer::Pn, 7, 3)).name(), "123:7@legacy.zaravuzu.net");
  EXPECT_EQ(with_jid(make("9", JidServer::Lid, 65535)).text(),
            std::string("9:65535@") + std::string(ferrule::ferrobase::binary::jid::server_text(JidServer::Lid)) + ".0");
  core::ProtocolAddress reused;
  write_protocol_address(make("55", JidServer::Group), reused);
  EXPECT_EQ(reused.name(), std::string("55@") + std::string(ferrule::ferrobase::binary::jid::kGroupServer));
}

TEST(JidAddressTest, EqualityIgnoresAgentOnlyForUserLikeServers) {
  EXPECT_TRUE(jid_equal(make("1", JidServer::Lid, 0, 1), make("1", JidServer::Lid, 0, 2)));
  EXPECT_TRUE(jid_equal(make("1", JidServer::Pn, 0, 1), make("1", JidServer::Pn, 0, 2)));
  EXPECT_FALSE(jid_equal(make("1", JidServer::Interop, 0, 1), make("1", JidServer::Interop, 0, 2)));
}

TEST(JidLookupTest, FirstJidAttributeDecides) {
  std::vector<Node> children;
  Node other(CompactText("to"));
  other.attrs.push_back(CompactText("jid"), make("2", JidServer::Lid));
  other.attrs.push_back(CompactText("jid"), make("1", JidServer::Lid));
  Node match(CompactText("to"));
  match.attrs.push_back(CompactText("jid"), CompactText(make("1", JidServer::Lid).to_string()));
  children.push_back(other);
  children.push_back(match);
  EXPECT_EQ(find_child_addressed_to(children, "to", make("1", JidServer::Lid)), &children[1]);
  EXPECT_EQ(find_child_addressed_to(children, "enc", make("1", JidServer::Lid)), nullptr);
}

TEST(JidLookupTest, CallPairsAndDevices) {
  CallPairList list;
  list.push_back(CallPairWithValue{make("a", JidServer::Lid), make("b", JidServer::Lid), 1});
  list.push_back(CallPairWithValue{make("a", JidServer::Lid), make("b", JidServer::Lid), 2});
  EXPECT_FALSE(has_call_pair(list, make("a", JidServer::Lid), make("b", JidServer::Lid)));
  EXPECT_EQ(last_call_pair_value(list, make("a", JidServer::Lid), make("b", JidServer::Lid)), 2u);
  list.push_back(CallPair{make("a", JidServer::Lid), make("b", JidServer::Lid)});
  EXPECT_TRUE(has_call_pair(list, make("a", JidServer::Lid), make("b", JidServer::Lid)));

  const std::vector<ListedDevice> devices{{std::nullopt, make("u", JidServer::Lid, 1)},
                                          {1, make("u", JidServer::Lid, 2)},
                                          {2, make("u", JidServer::Lid, 3)},
                                          {3, make("u", JidServer::Lid, 4)}};
  std::set<Jid> listed{make("u", JidServer::Lid, 3)};
  EXPECT_EQ(first_unlisted_device(devices, make("u", JidServer::Lid, 2), std::nullopt, listed), &devices[3]);
}

TEST(GroupQueryFlightsTest, SecondQueryJoinsTheFirst) {
  auto flights = std::make_shared<GroupQueryFlights>();
  const auto g = make("grp", JidServer::Group);
  auto lead = flights->join_or_lead(g);
  auto join = flights->join_or_lead(g);
  auto other = flights->join_or_lead(make("other", JidServer::Group));
  EXPECT_TRUE(lead.leader);
  EXPECT_FALSE(join.leader);
  EXPECT_TRUE(other.leader);
  EXPECT_EQ(join.entry, lead.entry);
  bool woke = false;
  join.entry->waiters.push_back([&] { woke = true; });
  flights->finish(g, lead.entry, std::string("timeout"));
  EXPECT_TRUE(woke);
  EXPECT_EQ(*join.entry->failure, "group query failed on a shared attempt: timeout");
  EXPECT_TRUE(flights->join_or_lead(g).leader);
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::protocol
