// The entries of group notifications, one per call.
#include "ferrule/ferrobase/src/iq/groups/participant_readers.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::Node;
using testing::element;
using testing::lid_jid;
using testing::pn_jid;

TEST(ParticipantReadersTest, ParticipantsWithLevelsNamesAndStates) {
  const auto action = element("add", {},
                              std::vector<Node>{
                                  element("participant", {{"jid", pn_jid("1").to_string()},
                                                          {"type", "admin"},
                                                          {"username", "u"},
                                                          {"participant_username", "p"},
                                                          {"group_history_sent_state", "HISTORY_SENT"},
                                                          {"join_time", "12x"},
                                                          {"lid", lid_jid("9").to_string()}}),
                                  element("participant", {{"type", "admin"}}),
                                  element("note", {{"jid", pn_jid("5").to_string()}}),
                                  element("participant", {{"jid", pn_jid("2").to_string()},
                                                          {"type", "Boss"},
                                                          {"participant_username", "p"},
                                                          {"group_history_sent_state", "history_sent"},
                                                          {"join_time", "+7"},
                                                          {"phone_number", "a@b@c"}}),
                                  element("participant", {{"jid", pn_jid("3").to_string()}}),
                              });
  const auto ref = action.as_ref();
  auto cursor = stanza::ChildCursor::over(ref);
  const auto first = next_participant(cursor);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->jid, pn_jid("1"));
  EXPECT_EQ(first->type, ParticipantType::Admin);
  EXPECT_EQ(first->username, "u");
  EXPECT_EQ(first->history_sent_state, stanza::GroupHistorySentState::HistorySent);
  EXPECT_EQ(first->join_time, std::nullopt);
  EXPECT_EQ(first->lid, lid_jid("9"));
  const auto second = next_participant(cursor);
  ASSERT_TRUE(second.has_value()) << "the entry without a jid is passed over";
  EXPECT_EQ(second->jid, pn_jid("2"));
  EXPECT_EQ(second->type, ParticipantType::Member) << "an unknown level is a plain member";
  EXPECT_EQ(second->username, "p");
  EXPECT_EQ(second->history_sent_state, std::nullopt);
  EXPECT_EQ(second->join_time, 7u);
  EXPECT_EQ(second->phone_number, std::nullopt);
  const auto third = next_participant(cursor);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->type, ParticipantType::Member);
  EXPECT_FALSE(next_participant(cursor).has_value());

  auto jids = stanza::ChildCursor::over(ref);
  EXPECT_EQ(next_participant_jid(jids), pn_jid("1"));
  EXPECT_EQ(next_participant_jid(jids), pn_jid("2"));
}

TEST(ParticipantReadersTest, RequestedUsersAndSuggestions) {
  const auto action =
      element("created_membership_requests", {},
              std::vector<Node>{element("requested_user", {{"jid", pn_jid("1").to_string()},
                                                           {"type", "admin"},
                                                           {"username", "u"},
                                                           {"phone_number", pn_jid("1").to_string()}}),
                                element("sub_group_suggestion", {{"jid", "1203-1@g.zaravuzu.net"}})});
  const auto ref = action.as_ref();
  auto users = stanza::ChildCursor::over(ref);
  EXPECT_EQ(next_requested_user(users),
            (RequestedUser{.jid = pn_jid("1"), .phone_number = pn_jid("1"), .username = "u"}));
  EXPECT_FALSE(next_requested_user(users).has_value());
  auto suggestions = stanza::ChildCursor::over(ref);
  EXPECT_EQ(next_sub_group_suggestion(suggestions), testing::group_jid("1203-1"));
  EXPECT_FALSE(next_sub_group_suggestion(suggestions).has_value());
}

TEST(ParticipantReadersTest, LevelTextsAreExact) {
  EXPECT_EQ(parse_group_participant_type("superadmin"), GroupParticipantType::SuperAdmin);
  EXPECT_EQ(parse_group_participant_type("admin"), GroupParticipantType::Admin);
  EXPECT_EQ(parse_group_participant_type("participant"), GroupParticipantType::Participant);
  const auto unknown = parse_group_participant_type("Admin");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unknown GroupParticipantType: Admin");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
