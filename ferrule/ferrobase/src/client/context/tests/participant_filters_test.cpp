#include "ferrule/ferrobase/src/client/context/participant_filters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrule::ferrobase::client::context {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;

Jid make_plain_jid(std::string_view user, JidServer server) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  return jid;
}

TEST(FirstNotInSet, YieldsEachMissingTextInTurn) {
  const std::vector<std::string> texts{"a", "b", "c", "d", "e"};
  const std::unordered_set<std::string> set{"a", "c", "e"};
  std::span<const std::string> rest = texts;
  std::vector<std::string> missing;
  while (auto text = first_not_in_set(rest, set)) missing.push_back(*text);
  EXPECT_EQ(missing, (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(rest.empty());
}

TEST(FirstNotInSet, StopsRightAfterTheMatch) {
  const std::vector<std::string> texts{"a", "b", "c"};
  std::span<const std::string> rest = texts;
  EXPECT_EQ(first_not_in_set(rest, {}), std::optional<std::string>("a"));
  EXPECT_EQ(rest.size(), 2U);
  EXPECT_EQ(first_not_in_set(rest, {"b", "c"}), std::nullopt);
  EXPECT_TRUE(rest.empty());
}

TEST(FirstUnmappedLid, PassesOverOtherServersAndMappedUsers) {
  const std::vector<Jid> jids{make_plain_jid("1", JidServer::Pn), make_plain_jid("2", JidServer::Lid),
                              make_plain_jid("3", JidServer::Lid), make_plain_jid("4", JidServer::Group),
                              make_plain_jid("5", JidServer::Lid)};
  const std::unordered_map<std::string, int> mapped{{"2", 0}, {"1", 0}};
  std::span<const Jid> rest = jids;
  std::vector<Jid> unmapped;
  while (auto jid = first_unmapped_lid(rest, mapped)) unmapped.push_back(*jid);
  EXPECT_EQ(unmapped, (std::vector<Jid>{make_plain_jid("3", JidServer::Lid), make_plain_jid("5", JidServer::Lid)}));
}

TEST(FirstUnmappedLid, AUserMappedOnlyAsAnotherServerIsStillUnmapped) {
  // The map is keyed by user text alone: a phone-number user "7" does not
  // count, but a key "7" does, whatever the map holds for it.
  const std::vector<Jid> jids{make_plain_jid("7", JidServer::Pn), make_plain_jid("7", JidServer::Lid)};
  std::span<const Jid> rest = jids;
  EXPECT_EQ(first_unmapped_lid(rest, std::map<std::string, bool>{}), std::optional<Jid>(make_plain_jid("7", JidServer::Lid)));
  rest = jids;
  EXPECT_EQ(first_unmapped_lid(rest, std::map<std::string, bool>{{"7", false}}), std::nullopt);
}

}  // namespace
}  // namespace ferrule::ferrobase::client::context
