#include "ferrule/src/message/message_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/verified_name.h"

namespace ferrule::message {
namespace {

using ferrobase::binary::AttrValue;
using ferrobase::binary::CompactText;
using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;
using ferrobase::binary::Node;
using std::chrono::system_clock;

const system_clock::time_point kMiNow = system_clock::time_point(std::chrono::seconds(1'700'000'000));

Jid mi_jid(std::string_view text) { return Jid::parse(text).value(); }

/// A stanza with the given attributes in order (duplicates kept) and children.
Node mi_node(std::string_view tag, std::vector<std::pair<std::string, std::string>> attrs,
             std::vector<Node> children = {}) {
  Node node{CompactText(tag)};
  for (auto& [key, value] : attrs) node.attrs.push_back(CompactText(key), AttrValue(CompactText(value)));
  if (!children.empty()) node.content = std::move(children);
  return node;
}

Node mi_bytes_node(std::string_view tag, std::vector<std::pair<std::string, std::string>> attrs,
                   std::vector<std::uint8_t> bytes) {
  Node node = mi_node(tag, std::move(attrs));
  node.content = std::move(bytes);
  return node;
}

struct MiOwn {
  Jid pn = mi_jid("15550001111@u.zaravuzu.net");
  std::optional<Jid> lid = mi_jid("900100@lid");
};

std::expected<MessageInfo, MessageInfoError> mi_parse(const Node& node, const MiOwn& own = {}) {
  return MessageInfo::from_stanza(node, own.pn, own.lid, kMiNow);
}

TEST(MessageInfoParse, HardErrorsNameTheirCause) {
  struct Case {
    std::string name;
    Node stanza;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no id, no from", mi_node("message", {{"t", "1"}}), "Missing required attribute: id"},
      {"no id but a from", mi_node("message", {{"from", "1@u.zaravuzu.net"}}), "Missing required attribute: id"},
      {"empty id", mi_node("message", {{"id", ""}, {"from", "1@u.zaravuzu.net"}}),
       "message stanza has an empty required 'id' attribute"},
      {"no from", mi_node("message", {{"id", "A"}}), "Missing required attribute: from"},
      {"group without participant", mi_node("message", {{"id", "A"}, {"from", "123-456@g.zaravuzu.net"}}),
       "Missing required attribute: participant"},
      {"broadcast without participant", mi_node("message", {{"id", "A"}, {"from", "status@broadcast"}}),
       "Missing required attribute: participant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = mi_parse(c.stanza);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
  // Unparsable JIDs: the from, a group participant, an own message's recipient.
  const std::vector<Node> bad = {
      mi_node("message", {{"id", "A"}, {"from", "x@nowhere.example"}}),
      mi_node("message", {{"id", "A"}, {"from", "1-2@g.zaravuzu.net"}, {"participant", "p@nowhere.example"}}),
      mi_node("message", {{"id", "A"}, {"from", "15550001111:3@u.zaravuzu.net"}, {"recipient", "y@bad.server"}}),
  };
  for (const auto& stanza : bad) {
    const auto parsed = mi_parse(stanza);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), MessageInfoError::Kind::Jid);
    EXPECT_TRUE(parsed.error().message().starts_with("JID parsing error: "));
  }
}

TEST(MessageInfoParse, AddressingFormsGiveChatSenderAndAlternate) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string chat;
    std::string sender;
    std::optional<std::string> alt;
    bool from_me;
    bool group;
    std::optional<std::string> recipient = std::nullopt;
    std::optional<std::string> list_owner = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"direct from a phone number, LID named",
       {{"id", "A"}, {"from", "15552223333:2@u.zaravuzu.net"}, {"sender_lid", "777@lid"}, {"sender_pn", "1@u.zaravuzu.net"}},
       "15552223333@u.zaravuzu.net", "15552223333:2@u.zaravuzu.net", "777@lid", false, false},
      {"direct from a LID, phone number named",
       {{"id", "A"}, {"from", "777:4@lid"}, {"sender_pn", "15552223333@u.zaravuzu.net"}, {"sender_lid", "9@lid"}},
       "777@lid", "777:4@lid", "15552223333@u.zaravuzu.net", false, false},
      {"own device, phone-number form, to a recipient",
       {{"id", "A"}, {"from", "15550001111:5@u.zaravuzu.net"}, {"recipient", "15552223333@u.zaravuzu.net"}},
       "15552223333@u.zaravuzu.net", "15550001111:5@u.zaravuzu.net", "900100@lid", true, false,
       "15552223333@u.zaravuzu.net"},
      {"own device, LID form, no recipient",
       {{"id", "A"}, {"from", "900100:7@lid"}},
       "900100@lid", "900100:7@lid", "15550001111@u.zaravuzu.net", true, false},
      {"group, pn addressing",
       {{"id", "A"}, {"from", "1203-1@g.zaravuzu.net"}, {"participant", "15552223333:1@u.zaravuzu.net"},
        {"addressing_mode", "pn"}, {"participant_lid", "777@lid"}, {"participant_pn", "x@u.zaravuzu.net"}},
       "1203-1@g.zaravuzu.net", "15552223333:1@u.zaravuzu.net", "777@lid", false, true},
      {"group, lid addressing with both alternates takes the phone number",
       {{"id", "A"}, {"from", "1203-1@g.zaravuzu.net"}, {"participant", "777@lid"}, {"addressing_mode", "lid"},
        {"participant_pn", "15552223333@u.zaravuzu.net"}, {"participant_lid", "778@lid"}},
       "1203-1@g.zaravuzu.net", "777@lid", "15552223333@u.zaravuzu.net", false, true},
      {"group, unknown addressing mode names no alternate",
       {{"id", "A"}, {"from", "1203-1@g.zaravuzu.net"}, {"participant", "777@lid"}, {"addressing_mode", "xyz"},
        {"participant_pn", "15552223333@u.zaravuzu.net"}},
       "1203-1@g.zaravuzu.net", "777@lid", std::nullopt, false, true},
      {"group, own participant",
       {{"id", "A"}, {"from", "1203-1@g.zaravuzu.net"}, {"participant", "900100:3@lid"}},
       "1203-1@g.zaravuzu.net", "900100:3@lid", std::nullopt, true, true},
      {"status broadcast",
       {{"id", "A"}, {"from", "status@broadcast"}, {"participant", "777@lid"}, {"participant_pn", "15552223333@u.zaravuzu.net"}},
       "status@broadcast", "777@lid", "15552223333@u.zaravuzu.net", false, true},
      {"broadcast list has its owner",
       {{"id", "A"}, {"from", "1234@broadcast"}, {"participant", "15552223333@u.zaravuzu.net"}, {"participant_lid", "777@lid"}},
       "1234@broadcast", "15552223333@u.zaravuzu.net", "777@lid", false, true, std::nullopt,
       "15552223333@u.zaravuzu.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = mi_parse(mi_node("message", c.attrs));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->source.chat, mi_jid(c.chat));
    EXPECT_EQ(parsed->source.sender, mi_jid(c.sender));
    EXPECT_EQ(parsed->source.peer, c.alt ? std::optional<Jid>(mi_jid(*c.alt)) : std::nullopt);
    EXPECT_EQ(parsed->source.is_from_me, c.from_me);
    EXPECT_EQ(parsed->source.is_group, c.group);
    EXPECT_EQ(parsed->recipient, c.recipient ? std::optional<Jid>(mi_jid(*c.recipient)) : std::nullopt);
    EXPECT_EQ(parsed->list_owner, c.list_owner ? std::optional<Jid>(mi_jid(*c.list_owner)) : std::nullopt);
  }
}

TEST(MessageInfoParse, OwnAccountNeedsTheWholeAddressNotJustTheDigits) {
  // The own phone-number digits as a LID (or the own LID digits as a phone
  // number) belong to somebody else.
  const MiOwn own{mi_jid("15550001111@u.zaravuzu.net"), mi_jid("900100@lid")};
  struct Case {
    std::string from;
    bool from_me;
  };
  const std::vector<Case> cases = {
      {"15550001111:2@u.zaravuzu.net", true}, {"15550001111:2@hosted", true}, {"900100:9@lid", true},
      {"900100@hosted.lid", true},           {"15550001111:2@lid", false},   {"900100@u.zaravuzu.net", false},
      {"15550001112@u.zaravuzu.net", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto parsed = mi_parse(mi_node("message", {{"id", "A"}, {"from", c.from}}), own);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source.is_from_me, c.from_me);
  }
  // In a group the participant is checked the same way.
  const auto group = mi_parse(
      mi_node("message", {{"id", "A"}, {"from", "1-2@g.zaravuzu.net"}, {"participant", "15550001111@lid"}}), own);
  ASSERT_TRUE(group);
  EXPECT_FALSE(group->source.is_from_me);
  // Without any own identity nothing is own.
  const auto none = MessageInfo::from_stanza(mi_node("message", {{"id", "A"}, {"from", "@u.zaravuzu.net"}}), Jid{},
                                             std::nullopt, kMiNow);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->source.is_from_me);
}

TEST(MessageInfoParse, AttributesFallBackAsDocumented) {
  using Check = std::function<void(const MessageInfo&)>;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> extra;
    Check check;
  };
  const std::vector<Case> cases = {
      {"first of two from attributes wins",
       {{"from", "15559999999@u.zaravuzu.net"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.source.sender, mi_jid("15552223333@u.zaravuzu.net")); }},
      {"server_id 98 is dropped", {{"server_id", "98"}}, [](const MessageInfo& i) { EXPECT_EQ(i.server_id, 0u); }},
      {"server_id 99 is kept", {{"server_id", "99"}}, [](const MessageInfo& i) { EXPECT_EQ(i.server_id, 99u); }},
      {"server_id top is kept", {{"server_id", "2147476647"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.server_id, 2'147'476'647u); }},
      {"server_id past the top is dropped", {{"server_id", "2147476648"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.server_id, 0u); }},
      {"server_id with plus", {{"server_id", "+150"}}, [](const MessageInfo& i) { EXPECT_EQ(i.server_id, 150u); }},
      {"server_id not a number", {{"server_id", "abc"}}, [](const MessageInfo& i) { EXPECT_EQ(i.server_id, 0u); }},
      {"missing t is the epoch", {},
       [](const MessageInfo& i) { EXPECT_EQ(i.timestamp, system_clock::time_point{}); }},
      {"bad t is the epoch", {{"t", "-"}}, [](const MessageInfo& i) { EXPECT_EQ(i.timestamp, system_clock::time_point{}); }},
      {"t in seconds", {{"t", "1700000123"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.timestamp, system_clock::time_point(std::chrono::seconds(1'700'000'123))); }},
      {"negative t", {{"t", "-86400"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.timestamp, system_clock::time_point(-std::chrono::seconds(86'400))); }},
      {"t beyond the representable range is now", {{"t", "9223372036854775807"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.timestamp, kMiNow); }},
      {"empty edit is none", {{"edit", ""}},
       [](const MessageInfo& i) { EXPECT_EQ(i.edit.kind, EditAttribute::Kind::Empty); }},
      {"edit 7 is a sender revoke", {{"edit", "7"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.edit.kind, EditAttribute::Kind::SenderRevoke); }},
      {"edit 4 is kept as text", {{"edit", "4"}},
       [](const MessageInfo& i) {
         EXPECT_EQ(i.edit.kind, EditAttribute::Kind::Other);
         EXPECT_EQ(i.edit.other, "4");
       }},
      {"empty type is the empty text, not none", {{"type", ""}},
       [](const MessageInfo& i) {
         ASSERT_TRUE(i.message_type);
         EXPECT_TRUE(i.message_type->is_other());
         EXPECT_EQ(i.message_type->text(), "");
       }},
      {"absent type is none", {}, [](const MessageInfo& i) { EXPECT_FALSE(i.message_type); }},
      {"media type", {{"type", "media"}},
       [](const MessageInfo& i) {
         EXPECT_EQ(*i.message_type, ferrobase::stanza::MessageStanzaTypeName::Media);
       }},
      {"offline with any value", {{"offline", ""}}, [](const MessageInfo& i) { EXPECT_TRUE(i.offline); }},
      {"sts at 2^63 is none", {{"sts", "9223372036854775808"}}, [](const MessageInfo& i) { EXPECT_FALSE(i.sts); }},
      {"sts below 2^63", {{"sts", "9223372036854775807"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.sts, std::optional<std::uint64_t>(9'223'372'036'854'775'807ULL)); }},
      {"category peer", {{"category", "peer"}}, [](const MessageInfo& i) { EXPECT_TRUE(i.is_peer_category()); }},
      {"empty category is none", {{"category", ""}}, [](const MessageInfo& i) { EXPECT_FALSE(i.category); }},
      {"notify is the push name", {{"notify", "Ann"}}, [](const MessageInfo& i) { EXPECT_EQ(i.push_name, "Ann"); }},
      {"bad peer_recipient_pn is none", {{"peer_recipient_pn", "::"}},
       [](const MessageInfo& i) { EXPECT_FALSE(i.peer_recipient_pn); }},
      {"unknown attributes are ignored", {{"xyz", "1"}, {"ID", "other"}},
       [](const MessageInfo& i) { EXPECT_EQ(i.id, "A"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> attrs = {{"id", "A"}, {"from", "15552223333@u.zaravuzu.net"}};
    attrs.insert(attrs.end(), c.extra.begin(), c.extra.end());
    const auto parsed = mi_parse(mi_node("message", attrs));
    ASSERT_TRUE(parsed) << parsed.error().message();
    c.check(*parsed);
  }
}

TEST(MessageInfoParse, ChildrenFillMetaBotAndBroadcastRecipients) {
  std::vector<Node> children;
  children.push_back(mi_node("meta", {{"target_id", "T1"}, {"polltype", "vote"}, {"thread_msg_sender_jid", "5@lid"}}));
  children.push_back(mi_node("reporting", {}, [] {
    std::vector<Node> inner;
    inner.push_back(mi_bytes_node("reporting_tag", {}, {1, 2, 3}));
    inner.push_back(mi_bytes_node("reporting_token", {{"v", "x"}}, {9}));
    return inner;
  }()));
  children.push_back(mi_node("bot", {{"edit", "last"}, {"edit_target_id", "B1"}, {"sender_timestamp_ms", "1700000000123"}}));
  children.push_back(mi_node("participants", {}, [] {
    std::vector<Node> to;
    to.push_back(mi_node("to", {{"jid", "15550000001@u.zaravuzu.net"}}));
    to.push_back(mi_node("to", {{"jid", "not a jid@@"}}));
    to.push_back(mi_node("to", {}));
    to.push_back(mi_node("to", {{"jid", "777@lid"}}));
    return to;
  }()));
  const auto parsed = mi_parse(mi_node(
      "message", {{"id", "A"}, {"from", "99@broadcast"}, {"participant", "15552223333@u.zaravuzu.net"}, {"type", "poll"}},
      std::move(children)));
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_NE(parsed->meta, nullptr);
  EXPECT_EQ(parsed->meta->target_id, std::optional<std::string>("T1"));
  EXPECT_EQ(parsed->meta->poll_type, std::optional(ferrobase::stanza::PollType::Vote));
  EXPECT_EQ(parsed->meta->thread_msg_sender_jid, std::optional(mi_jid("5@lid")));
  EXPECT_EQ(parsed->meta->reporting_tag, std::optional(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(parsed->meta->reporting_token, std::optional(std::vector<std::uint8_t>{9}));
  EXPECT_EQ(parsed->meta->reporting_token_version, std::optional<std::uint64_t>(1));
  ASSERT_NE(parsed->bot_info, nullptr);
  EXPECT_EQ(parsed->bot_info->edit_type, std::optional(ferrobase::stanza::BotEditType::Last));
  EXPECT_EQ(parsed->bot_info->edit_target_id, std::optional<std::string>("B1"));
  ASSERT_TRUE(parsed->bot_info->edit_sender_timestamp);
  EXPECT_EQ(parsed->bot_info->edit_sender_timestamp->time_since_epoch().count(), 1'700'000'000'123);
  EXPECT_EQ(parsed->broadcast_recipients,
            (std::vector<Jid>{mi_jid("15550000001@u.zaravuzu.net"), mi_jid("777@lid")}));

  // A poll type outside a poll message is not read; <reporting> alone makes a meta record.
  std::vector<Node> only_reporting;
  only_reporting.push_back(mi_node("meta", {{"polltype", "vote"}}));
  only_reporting.push_back(mi_node("reporting", {}));
  only_reporting.push_back(mi_node("bot", {{"edit", "sideways"}, {"sender_timestamp_ms", "185480451504000000"}}));
  const auto plain = mi_parse(mi_node("message", {{"id", "A"}, {"from", "15552223333@u.zaravuzu.net"}, {"type", "text"}},
                                      std::move(only_reporting)));
  ASSERT_TRUE(plain);
  ASSERT_NE(plain->meta, nullptr);
  EXPECT_FALSE(plain->meta->poll_type);
  ASSERT_NE(plain->bot_info, nullptr);
  EXPECT_FALSE(plain->bot_info->edit_type);
  EXPECT_FALSE(plain->bot_info->edit_sender_timestamp);
  EXPECT_TRUE(plain->broadcast_recipients.empty());
}

TEST(MessageInfoParse, NewsletterChatDropsDeviceAndAgent) {
  const auto parsed = mi_parse(mi_node("message", {{"id", "A"}, {"from", "12036300@newsletter"}}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->source.chat, mi_jid("12036300@newsletter"));
  EXPECT_FALSE(parsed->source.is_group);
}

}  // namespace
}  // namespace ferrule::message
