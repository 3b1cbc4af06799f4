// group_membership_test.cpp - who counts as a participant of a group when a
// device asks for a group message again: the same user on the same kind
// of server, or the same person under the other addressing form.
#include "ferrule/src/retry/handling/sender_key_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrule::retry::handling {
namespace {

Jid gm_jid(std::string_view text) { return *Jid::parse(text); }

struct GmCase {
  std::string name;
  std::string requester;
  std::optional<std::string> counterpart;
  bool member;
};

TEST(RetryGroupMembership, UsersOfEitherFormAreMatchedServerAware) {
  GroupRoutingInfo info;
  info.participants = {gm_jid("15550001111@u.zaravuzu.net"), gm_jid("100000000002@lid")};
  info.lid_to_pn_map = {{"100000000003@lid", gm_jid("15550003333@u.zaravuzu.net")}};
  const std::vector<GmCase> cases = {
      {"participant by number, other device", "15550001111:5@u.zaravuzu.net", std::nullopt, true},
      {"participant by LID", "100000000002:1@lid", std::nullopt, true},
      {"LID of a listed number, known pair", "100000000001:2@lid", "15550001111", true},
      {"LID from the group's own pairs", "100000000003:4@lid", std::nullopt, true},
      {"number from the group's own pairs", "15550003333:4@u.zaravuzu.net", std::nullopt, true},
      {"LID outsider", "100000000009:2@lid", std::nullopt, false},
      {"number outsider", "15550009999:2@u.zaravuzu.net", std::nullopt, false},
      // The same digits on the other server are someone else.
      {"LID equal to a listed number", "15550001111:2@lid", std::nullopt, false},
      {"number equal to a listed LID", "100000000002:2@u.zaravuzu.net", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> counterpart;
    if (c.counterpart) counterpart = *c.counterpart;
    EXPECT_EQ(is_group_member(&info, gm_jid(c.requester), counterpart), c.member);
  }
  EXPECT_FALSE(is_group_member(nullptr, gm_jid("15550001111:5@u.zaravuzu.net"), std::nullopt))
      << "without group information nobody is a participant";
}

}  // namespace
}  // namespace ferrule::retry::handling
