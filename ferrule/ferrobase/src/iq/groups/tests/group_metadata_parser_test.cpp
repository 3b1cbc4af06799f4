// The group record reader: identity, the number rules and limits, the
// member list with its cap, the settings children, the not-modified answer,
// and a full answer read back through the codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using testing::element;
using testing::group_jid;
using testing::lid_jid;
using testing::pn_jid;
using testing::text_element;

std::string parse_error(const Node& node) {
  auto result = parse_group_metadata(node.as_ref());
  EXPECT_FALSE(result.has_value()) << "parsed although malformed";
  return result ? std::string() : result.error().message();
}

Node group_with(std::vector<Node> children, std::initializer_list<testing::TestAttr> attrs = {{"id", "120-9"}}) {
  return element("group", attrs, std::move(children));
}

TEST(GroupMetadataTest, IdWithoutAtIsGroupUserAndFullJidIsParsed) {
  const auto bare = parse_group_metadata(element("group", {{"id", "1203-4567"}}).as_ref());
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(bare->id, group_jid("1203-4567"));

  const auto full_text = group_jid("99-1").to_string();
  const auto full = parse_group_metadata(element("community", {{"id", full_text}}).as_ref());
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->id, group_jid("99-1"));
  EXPECT_EQ(full->id.device, 0);
  EXPECT_EQ(full->id.agent, 0);
}

TEST(GroupMetadataTest, MalformedElementsFailWithTheirText) {
  const std::vector<Node> many_bad_participants = {element("participant")};
  struct Case {
    const char* name;
    Node node;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong tag", element("groups", {{"id", "1"}}), "expected <group> or <community>, got <groups>"},
      {"no id", element("group"), "missing required attribute id"},
      {"addressing in capitals", element("group", {{"id", "1"}, {"addressing_mode", "LID"}}),
       "unknown AddressingMode: LID"},
      {"size 20000", element("group", {{"id", "1"}, {"size", "20000"}}), "'size' attribute exceeds 19999: 20000"},
      {"size beyond 32 bits", element("group", {{"id", "1"}, {"size", "4294967296"}}),
       "'size' attribute exceeds 19999: 4294967296"},
      {"size with letter", element("group", {{"id", "1"}, {"size", "12a"}}),
       "invalid 'size' attribute '12a': invalid digit found in string"},
      {"size empty", element("group", {{"id", "1"}, {"size", ""}}),
       "invalid 'size' attribute '': cannot parse integer from empty string"},
      {"size beyond 64 bits", element("group", {{"id", "1"}, {"size", "18446744073709551616"}}),
       "invalid 'size' attribute '18446744073709551616': number too large to fit in target type"},
      {"participant without jid", group_with({element("participant", {{"type", "admin"}})}),
       "participant missing required 'jid' attribute"},
      {"participant with bad jid", group_with({element("participant", {{"jid", "a@b@c"}})}),
       "participant missing required 'jid' attribute"},
      {"ephemeral too long", group_with({element("ephemeral", {{"expiration", "2147483648"}})}),
       "'expiration' attribute exceeds 2147483647: 2147483648"},
      {"ephemeral trigger", group_with({element("ephemeral", {{"trigger", "21"}})}),
       "'trigger' attribute exceeds 20: 21"},
      {"appeal without type", group_with({element("appeal_status")}),
       "appeal_status missing required 'type' attribute"},
      {"appeal pending", group_with({element("appeal_status", {{"type", "pending"}})}),
       "invalid appeal status 'pending'"},
      {"appeal time without value", group_with({element("appeal_update_time")}),
       "appeal_update_time missing required 'value' attribute"},
      {"appeal time malformed", group_with({element("appeal_update_time", {{"value", "-1"}})}),
       "invalid 'value' attribute '-1': invalid digit found in string"},
      {"evolution without value", group_with({element("evolution_version")}),
       "evolution_version missing required 'value' attribute"},
      {"evolution 101", group_with({element("evolution_version", {{"value", "101"}})}),
       "'value' attribute exceeds 100: 101"},
      {"limit sharing trigger", group_with({element("limit_sharing_enabled", {{"trigger", "21"}})}),
       "'trigger' attribute exceeds 20: 21"},
      {"join time malformed", group_with({element("participant", {{"jid", pn_jid("1").to_string()}, {"join_time", "+"}})}),
       "invalid 'join_time' attribute '+': invalid digit found in string"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.node), c.message) << c.name;
}

TEST(GroupMetadataTest, BooleanFormsThatAreNoBooleanFailWithTheCollectedErrors) {
  const auto member = group_with({element("participant", {{"jid", pn_jid("1").to_string()}, {"addressable", "maybe"}})});
  auto result = parse_group_metadata(member.as_ref());
  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error().binary_cause(), nullptr);
  EXPECT_EQ(result.error().binary_cause()->kind(), binary::BinaryError::Kind::AttrList);
  ASSERT_EQ(result.error().binary_cause()->errors().size(), 1u);
  EXPECT_EQ(result.error().binary_cause()->errors()[0].text(),
            "Failed to parse bool from 'maybe' for key 'addressable'");

  auto suspended = parse_group_metadata(group_with({element("suspended", {{"can_auto_file", "yes"}})}).as_ref());
  ASSERT_FALSE(suspended.has_value());
  ASSERT_NE(suspended.error().binary_cause(), nullptr);
  EXPECT_EQ(suspended.error().binary_cause()->kind(), binary::BinaryError::Kind::AttrList);
}

TEST(GroupMetadataTest, LimitsAreInclusive) {
  const auto result = parse_group_metadata(
      group_with({element("evolution_version", {{"value", "100"}}), element("ephemeral", {{"expiration", "2147483647"}, {"trigger", "20"}}),
                  element("limit_sharing_enabled", {{"trigger", "+20"}})},
                 {{"id", "1"}, {"size", "19999"}})
          .as_ref());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->size, 19999u);
  EXPECT_EQ(result->evolution_version, 100u);
  EXPECT_EQ(result->ephemeral, (EphemeralSetting{.expiration = 2147483647u, .trigger = 20u}));
  EXPECT_TRUE(result->limit_sharing_enabled);
  EXPECT_EQ(result->limit_sharing_trigger, 20u);
}

TEST(GroupMetadataTest, ParticipantListIsCappedAndCountedEvenWithoutSize) {
  const auto member = pn_jid("15550001").to_string();
  std::vector<Node> at_limit(kMaxGroupParticipants, element("participant", {{"jid", member}}));
  const auto accepted = parse_group_metadata(group_with(at_limit).as_ref());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(accepted->participants.size(), kMaxGroupParticipants);

  at_limit.push_back(element("participant", {{"jid", member}}));
  EXPECT_EQ(parse_error(group_with(at_limit)), "group-info participant count exceeds 19999: 20000");

  // A malformed member after the cap still fails the group with its own text.
  at_limit.push_back(element("participant"));
  EXPECT_EQ(parse_error(group_with(at_limit)), "participant missing required 'jid' attribute");
}

TEST(GroupMetadataTest, ParticipantFieldsAndTheExtraRecord) {
  const auto lid = lid_jid("777").to_string();
  const auto pn = pn_jid("15550002").to_string();
  const auto result = parse_group_metadata(
      group_with({
                     element("participant", {{"jid", pn}, {"type", "admin"}}),
                     element("participant", {{"jid", lid}, {"addressable", "false"}, {"phone_number", pn}, {"type", "owner"}}),
                     element("participant", {{"jid", pn}, {"addressable", "true"}, {"lid", "not@a@jid"}}),
                     element("participant", {{"jid", pn},
                                             {"username", "first"},
                                             {"participant_username", "second"},
                                             {"group_history_sent", "1"},
                                             {"join_time", "+42"},
                                             {"participant_label", "L"},
                                             {"display_name", "D"}}),
                     element("participant", {{"jid", pn}, {"participant_username", "only"}, {"type", "superadmin"}}),
                 })
          .as_ref());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto& members = result->participants;
  ASSERT_EQ(members.size(), 5u);

  EXPECT_EQ(members[0].type, ParticipantType::Admin);
  EXPECT_EQ(members[0].extra, nullptr);

  EXPECT_EQ(members[1].jid, lid_jid("777"));
  EXPECT_EQ(members[1].phone_number, pn_jid("15550002"));
  EXPECT_EQ(members[1].type, ParticipantType::Member);
  ASSERT_NE(members[1].extra, nullptr);
  EXPECT_FALSE(members[1].addressable());

  EXPECT_EQ(members[2].extra, nullptr);
  EXPECT_EQ(members[2].lid, std::nullopt);
  EXPECT_TRUE(members[2].addressable());

  EXPECT_EQ(members[3].username, "first");
  ASSERT_NE(members[3].extra, nullptr);
  EXPECT_EQ(*members[3].extra, (ParticipantExtra{.participant_label = "L",
                                                 .participant_label_mtime = std::nullopt,
                                                 .join_time = 42u,
                                                 .display_name = "D",
                                                 .addressable = true,
                                                 .group_history_sent = true}));

  EXPECT_EQ(members[4].username, "only");
  EXPECT_EQ(members[4].type, ParticipantType::SuperAdmin);
}

TEST(GroupMetadataTest, SettingsChildrenAndTheirDefaults) {
  const auto setter = pn_jid("15550003").to_string();
  const auto parent = group_jid("555-1").to_string();
  const auto result = parse_group_metadata(
      group_with(
          {
              element("locked"),
              element("announcement"),
              element("ephemeral"),
              element("membership_approval_mode", {}, std::vector<Node>{element("group_join", {{"state", "on"}})}),
              text_element("member_add_mode", "all_member_add"),
              text_element("member_link_mode", "everyone"),
              element("description", {{"id", "D1"}, {"participant", setter}, {"participant_pn", "x@y@z"}, {"t", "12x"}},
                      std::vector<Node>{text_element("body", "hello")}),
              element("parent"),
              element("linked_parent", {{"jid", parent}}),
              element("general_chat"),
              text_element("member_share_group_history_mode", "admin_share"),
              element("growth_locked", {{"type", "invite"}, {"expiration", "-5"}}),
              element("suspended"),
              element("appeal_status", {{"type", "in_review"}}),
              element("hidden_group"),
              element("missing_participant_identification"),
          },
          {{"id", "1"}, {"creation", "12x"}, {"creator", "not@a@jid"}, {"s_t", "77"}, {"subject", "S"}})
          .as_ref());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto& g = *result;
  EXPECT_TRUE(g.locked);
  EXPECT_TRUE(g.announcement);
  EXPECT_EQ(g.ephemeral, EphemeralSetting{});
  EXPECT_TRUE(g.membership_approval);
  EXPECT_EQ(g.member_add_mode, MemberAddMode::AllMemberAdd);
  EXPECT_EQ(g.member_link_mode, std::nullopt);
  ASSERT_TRUE(g.description.has_value());
  EXPECT_EQ(g.description->body, "hello");
  EXPECT_EQ(g.description->id, "D1");
  EXPECT_EQ(g.description->participant, pn_jid("15550003"));
  EXPECT_EQ(g.description->participant_pn, std::nullopt);
  EXPECT_EQ(g.description->t, std::nullopt);
  EXPECT_TRUE(g.is_parent);
  EXPECT_FALSE(g.closed);
  EXPECT_EQ(g.linked_parent, group_jid("555-1"));
  EXPECT_TRUE(g.general_chat);
  EXPECT_FALSE(g.default_sub_group);
  EXPECT_EQ(g.member_share_history_mode, MemberShareHistoryMode::AdminShare);
  EXPECT_EQ(g.growth_locked, (GrowthLock{.type = "invite", .expiration = 0}));
  EXPECT_TRUE(g.suspended);
  EXPECT_FALSE(g.can_auto_file);
  EXPECT_EQ(g.appeal_status, GroupAppealStatus::InReview);
  EXPECT_TRUE(g.hidden_group);
  EXPECT_TRUE(g.missing_participant_identification);
  EXPECT_EQ(g.creation, std::nullopt);
  EXPECT_EQ(g.creator, std::nullopt);
  EXPECT_EQ(g.subject_time, 77u);
  EXPECT_EQ(g.subject, "S");
  EXPECT_EQ(g.addressing_mode, AddressingMode::Pn);
  EXPECT_FALSE(g.incognito);
  EXPECT_FALSE(g.limit_sharing_enabled);
}

TEST(GroupMetadataTest, ApprovalOffClosedParentAndLinkedParentWithoutJid) {
  const auto result = parse_group_metadata(
      group_with({element("membership_approval_mode", {}, std::vector<Node>{element("group_join", {{"state", "off"}})}),
                  element("parent", {{"default_membership_approval_mode", "request_required"}}),
                  element("linked_parent"), element("suspended", {{"can_auto_file", "T"}})},
                 {{"id", "1"}, {"addressing_mode", "lid"}})
          .as_ref());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_FALSE(result->membership_approval);
  EXPECT_TRUE(result->closed);
  EXPECT_EQ(result->linked_parent, std::nullopt);
  EXPECT_TRUE(result->can_auto_file);
  EXPECT_EQ(result->addressing_mode, AddressingMode::Lid);
}

TEST(GroupMetadataTest, ResponsePrefersGroupAndTreatsNeitherAsNotModified) {
  const auto both = element("iq", {}, std::vector<Node>{element("community", {{"id", "1"}}), element("group", {{"id", "2"}})});
  const auto parsed = parse_group_response(both.as_ref());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_NE(*parsed, nullptr);
  EXPECT_EQ((*parsed)->id, group_jid("2"));

  for (const auto& reply : {element("iq"), element("iq", {}, std::vector<Node>{element("other")})}) {
    const auto not_modified = parse_group_response(reply.as_ref());
    ASSERT_TRUE(not_modified.has_value());
    EXPECT_EQ(*not_modified, nullptr);
  }

  const auto broken = element("iq", {}, std::vector<Node>{element("group")});
  const auto failed = parse_group_response(broken.as_ref());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "missing required attribute id");
}

TEST(GroupMetadataTest, InfoQueryAsksInteractivelyWithTheHashWhenKnown) {
  const auto group = group_jid("1-2");
  const auto with_hash = build_group_info_iq(group, "2:abc");
  EXPECT_EQ(with_hash.namespace_, "w:g2");
  EXPECT_EQ(with_hash.type, IqType::Get);
  EXPECT_EQ(with_hash.to, group);
  ASSERT_TRUE(with_hash.content.has_value());
  const auto& children = std::get<std::vector<Node>>(*with_hash.content);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(std::string_view(children[0].tag), "query");
  EXPECT_EQ(testing::attr_of(children[0], "request"), "interactive");
  EXPECT_EQ(testing::attr_of(children[0], "phash"), "2:abc");

  const auto without = build_group_info_iq(group, std::nullopt);
  EXPECT_EQ(testing::attr_of(std::get<std::vector<Node>>(*without.content)[0], "phash"), "<absent>");
}

TEST(GroupMetadataTest, AnswerReadThroughTheCodec) {
  const auto pn = pn_jid("15550004");
  auto participant = element("participant", {{"jid", pn.to_string()}, {"type", "superadmin"}});
  const auto answer = element(
      "iq", {{"type", "result"}},
      std::vector<Node>{element("group", {{"id", "120363-1"}, {"subject", "Team"}, {"size", "1"}, {"creator", pn.to_string()}},
                                std::vector<Node>{participant, text_element("member_add_mode", "admin_add"),
                                                  element("description", {{"id", "X"}},
                                                          std::vector<Node>{text_element("body", "notes")})})});
  const testing::Decoded decoded(answer);
  const auto result = parse_group_response(decoded.ref());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_NE(*result, nullptr);
  const auto& g = **result;
  EXPECT_EQ(g.id, group_jid("120363-1"));
  EXPECT_EQ(g.subject, "Team");
  EXPECT_EQ(g.creator, pn);
  ASSERT_EQ(g.participants.size(), 1u);
  EXPECT_EQ(g.participants[0].jid, pn);
  EXPECT_EQ(g.participants[0].type, ParticipantType::SuperAdmin);
  EXPECT_EQ(g.member_add_mode, MemberAddMode::AdminAdd);
  ASSERT_TRUE(g.description.has_value());
  EXPECT_EQ(g.description->body, "notes");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
