// Checks every vocabulary table against an independent copy of the wire
// texts, and the parsing rules shared by all of them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/stanza/call_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/dirty_kind.h"
#include "ferrule/ferrobase/src/stanza/learning_source.h"
#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/privacy_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/stanza_kinds.h"
#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string_view>;

// The wire texts by ordinal, written out separately from the library's
// tables so that a changed letter, a dropped row or a swapped pair fails.
const Texts kStanzaTags = {"ack",     "call",   "chatstate",    "error",        "failure",
                           "ib",      "iq",     "message",      "notification", "presence",
                           "receipt", "status", "stream:error", "success",      "xmlstreamend"};
const Texts kNotificationTypes = {"account_sync",
                                  "business",
                                  "companion_reg_refresh",
                                  "contacts",
                                  "crsc_continuation",
                                  "devices",
                                  "digital_commerce_subscription",
                                  "disappearing_mode",
                                  "encrypt",
                                  "zb:update",
                                  "hosted",
                                  "link_code_companion_reg",
                                  "mediaretry",
                                  "mex",
                                  "newsletter",
                                  "passkey_prologue_request",
                                  "pay",
                                  "picture",
                                  "privacy_token",
                                  "psa",
                                  "registration",
                                  "server",
                                  "server_sync",
                                  "status",
                                  "w:gp2",
                                  "w:growth",
                                  "waffle"};
const Texts kInfoBulletinTypes = {"dirty",
                                  "edge_routing",
                                  "offline",
                                  "offline_preview",
                                  "tos",
                                  "thread_metadata",
                                  "client_expiration",
                                  "priority_offline_complete",
                                  "recovery_nonce",
                                  "unknown"};
const Texts kMessageAttrs = {"id",
                             "from",
                             "addressing_mode",
                             "participant",
                             "participant_pn",
                             "participant_lid",
                             "recipient",
                             "sender_pn",
                             "sender_lid",
                             "category",
                             "type",
                             "server_id",
                             "offline",
                             "sts",
                             "verified_level",
                             "verified_name",
                             "peer_recipient_pn",
                             "notify",
                             "t",
                             "edit"};
const Texts kMessageStanzaTypes = {"text", "media", "medianotify", "pay", "poll", "reaction", "event"};
const Texts kEncMediaTypes = {"image",
                              "video",
                              "ptv",
                              "audio",
                              "ptt",
                              "location",
                              "vcard",
                              "document",
                              "url",
                              "call",
                              "gif",
                              "future",
                              "contact_array",
                              "livelocation",
                              "profile_pic",
                              "sticker",
                              "sticker_pack",
                              "hsm",
                              "product_image",
                              "template",
                              "md_app_state",
                              "md_history_sync",
                              "list",
                              "list_response",
                              "button",
                              "button_response",
                              "order",
                              "product",
                              "native_flow_response",
                              "group_history"};
const Texts kCallActionTags = {"offer",       "offer_notice", "preaccept", "accept",
                               "reject",      "terminate",    "transport", "relaylatency",
                               "video",       "group_update", "enc_rekey", "waiting_room_update",
                               "user_action", "screen_share"};
const Texts kPollTypes = {"creation", "quiz_creation", "vote", "result_snapshot", "edit"};
const Texts kGroupHistorySentStates = {"HISTORY_NOT_SENT", "HISTORY_SENT", "NOTICE_SENT"};
const Texts kLearningSources = {"usync",
                                "peer_pn_message",
                                "peer_lid_message",
                                "recipient_latest_lid",
                                "migration_sync_latest",
                                "migration_sync_old",
                                "blocklist_active",
                                "blocklist_inactive",
                                "pairing",
                                "device_notification",
                                "other"};
const Texts kPrivacyValues = {"all",   "contacts", "none",       "contact_blacklist", "match_last_seen",
                              "known", "off",      "on_standard"};
const Texts kPrivacyCategories = {"last",         "online",  "profile",  "status", "groupadd",
                                  "readreceipts", "calladd", "messages", "defense"};
const Texts kDirtyKinds = {"account_sync", "groups", "syncd_app_state", "newsletter_metadata"};

// Texts that must match no row of any table: they differ from a real text
// by case, a trailing or leading byte, an embedded NUL or a missing byte.
const std::vector<std::string> kNearMisses = {""s,
                                              " "s,
                                              "Message"s,
                                              "message "s,
                                              " message"s,
                                              "message\0"s,
                                              "mess\0age"s,
                                              "messag"s,
                                              "IQ"s,
                                              "stream:Error"s,
                                              "w:gp"s,
                                              "w:gp2 "s,
                                              "Groups"s,
                                              "sync_app_state"s,
                                              "media_notify"s,
                                              "PTT"s,
                                              "unknown\n"s,
                                              "read_receipts"s,
                                              "GroupAdd"s,
                                              "history_sent"s,
                                              "\0"s,
                                              "ack\0"s,
                                              "\xff"s,
                                              "zb:update:"s};

bool in_texts(const Texts& texts, std::string_view text) {
  for (const auto entry : texts) {
    if (entry == text) return true;
  }
  return false;
}

template <ClosedVocabulary E>
void check_closed(const Texts& expected, std::string_view type_name) {
  SCOPED_TRACE(std::string(type_name));
  ASSERT_EQ(VocabularyTable<E>::kTexts.size(), expected.size());
  EXPECT_EQ(VocabularyTable<E>::kTypeName, type_name);
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(std::string(expected[index]));
    EXPECT_EQ(to_text(static_cast<E>(index)), expected[index]);
    const auto parsed = parse_closed<E>(expected[index]);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(ordinal(*parsed), index);
    EXPECT_EQ(to_text(*parsed), expected[index]);
  }
  for (const auto& miss : kNearMisses) {
    if (in_texts(expected, miss)) continue;
    const auto parsed = parse_closed<E>(miss);
    ASSERT_FALSE(parsed.has_value()) << "accepted near miss of length " << miss.size();
    EXPECT_EQ(parsed.error().message(), "unknown "s + std::string(type_name) + ": " + miss);
  }
}

template <OpenVocabularyName E>
void check_open(const Texts& expected) {
  ASSERT_EQ(VocabularyTable<E>::kTexts.size(), expected.size());
  ASSERT_EQ(ordinal(E::Other), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(std::string(expected[index]));
    const auto parsed = OpenVocabulary<E>::parse(expected[index]);
    EXPECT_FALSE(parsed.is_other());
    EXPECT_EQ(parsed.ordinal(), index);
    EXPECT_EQ(parsed.value(), static_cast<E>(index));
    EXPECT_EQ(parsed.text(), expected[index]);
    EXPECT_EQ(to_text(parsed.value()), expected[index]);
  }
  for (const auto& miss : kNearMisses) {
    if (in_texts(expected, miss)) continue;
    const auto parsed = OpenVocabulary<E>::parse(miss);
    EXPECT_TRUE(parsed.is_other()) << "named a near miss of length " << miss.size();
    EXPECT_EQ(parsed.ordinal(), expected.size());
    EXPECT_EQ(parsed.text(), miss);
    EXPECT_FALSE(parsed == static_cast<E>(0));
  }
}

TEST(ClosedVocabularies, TablesRoundTripAndRejectNearMisses) {
  check_closed<StanzaTag>(kStanzaTags, "StanzaTag");
  check_closed<NotificationType>(kNotificationTypes, "NotificationType");
  check_closed<InfoBulletinType>(kInfoBulletinTypes, "InfoBulletinType");
  check_closed<MessageAttr>(kMessageAttrs, "MessageAttr");
  check_closed<CallActionTag>(kCallActionTags, "CallActionTag");
  check_closed<PollType>(kPollTypes, "PollType");
  check_closed<GroupHistorySentState>(kGroupHistorySentStates, "GroupHistorySentState");
  check_closed<LearningSource>(kLearningSources, "LearningSource");
}

TEST(OpenVocabularies, TablesRoundTripAndKeepUnknownTexts) {
  check_open<MessageStanzaTypeName>(kMessageStanzaTypes);
  check_open<EncMediaTypeName>(kEncMediaTypes);
  check_open<PrivacyValueName>(kPrivacyValues);
  check_open<PrivacyCategoryName>(kPrivacyCategories);
  check_open<DirtyKindName>(kDirtyKinds);
}

TEST(ClosedVocabularies, NamedEntriesHaveTheirOrdinals) {
  EXPECT_EQ(parse_closed<StanzaTag>("stream:error"), StanzaTag::StreamError);
  EXPECT_EQ(ordinal(StanzaTag::StreamError), 12U);
  EXPECT_EQ(parse_closed<StanzaTag>("xmlstreamend"), StanzaTag::XmlStreamEnd);
  EXPECT_EQ(ordinal(StanzaTag::XmlStreamEnd), 14U);
  EXPECT_EQ(parse_closed<StanzaTag>("Message").error().message(), "unknown StanzaTag: Message");
  EXPECT_EQ(parse_closed<InfoBulletinType>("unknown"), InfoBulletinType::Unknown);
  EXPECT_EQ(ordinal(InfoBulletinType::Unknown), 9U);
  EXPECT_EQ(parse_closed<NotificationType>("w:gp2"), NotificationType::GroupV2);
  EXPECT_EQ(ordinal(NotificationType::GroupV2), 24U);
  EXPECT_EQ(parse_closed<NotificationType>("zb:update"), NotificationType::ZbUpdate);
  EXPECT_EQ(ordinal(NotificationType::ZbUpdate), 9U);
  EXPECT_EQ(call::action_from_tag("screen_share"), CallActionTag::ScreenShare);
  EXPECT_EQ(call::action_from_tag("Offer").error().message(), "unknown CallActionTag: Offer");
  EXPECT_EQ(parse_closed<LearningSource>("other"), LearningSource::Other);
}

TEST(ClosedVocabularies, ErrorQuotesTheTextByteForByte) {
  const auto text = "bad\0tag\xff\n"s;
  const auto parsed = parse_closed<PollType>(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), "unknown PollType: "s + text);
  EXPECT_EQ(parsed.error().message().size(), std::string_view("unknown PollType: ").size() + text.size());
}

TEST(OpenVocabularies, NamedEntriesHaveTheirOrdinals) {
  EXPECT_EQ(MessageStanzaType::parse("medianotify"), MessageStanzaTypeName::MediaNotify);
  EXPECT_EQ(MessageStanzaType::parse("medianotify").ordinal(), 2U);
  const auto other = MessageStanzaType::parse("media_notify");
  EXPECT_TRUE(other.is_other());
  EXPECT_EQ(other.text(), "media_notify");
  EXPECT_EQ(EncMediaType::parse("ptt").ordinal(), 4U);
  EXPECT_EQ(EncMediaType::parse("ptv").ordinal(), 2U);
  EXPECT_EQ(ordinal(EncMediaTypeName::Other), 30U);
  EXPECT_EQ(ordinal(PrivacyValueName::Other), 8U);
  EXPECT_EQ(PrivacyCategory::parse("readreceipts"), PrivacyCategoryName::ReadReceipts);
  EXPECT_EQ(DirtyKind::parse("syncd_app_state"), DirtyKindName::AppStateSync);
}

TEST(OpenVocabularies, OtherValuesCompareByText) {
  const auto empty = PrivacyValue::parse("");
  EXPECT_TRUE(empty.is_other());
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty, PrivacyValue::other(""));
  EXPECT_NE(PrivacyValue::parse("x"), PrivacyValue::parse("y"));
  EXPECT_EQ(PrivacyValue::parse("x"), PrivacyValue::parse("x"));
  EXPECT_NE(PrivacyValue::parse("all"), PrivacyValue::other("all"));
  EXPECT_FALSE(PrivacyValue::other("all") == PrivacyValueName::All);
  EXPECT_FALSE(PrivacyValue::parse("zz") == PrivacyValueName::Other);
}

TEST(OpenVocabularies, OtherOwnsItsText) {
  std::string received = "a_new_media_kind_that_does_not_fit_a_small_string";
  const auto parsed = EncMediaType::parse(received);
  received.assign(received.size(), 'x');
  EXPECT_EQ(parsed.text(), "a_new_media_kind_that_does_not_fit_a_small_string");
}

TEST(LearningSourceFallback, TextInNoRowIsOther) {
  EXPECT_EQ(learning_source_or_other("pairing"), LearningSource::Pairing);
  EXPECT_EQ(learning_source_or_other("Pairing"), LearningSource::Other);
  EXPECT_EQ(learning_source_or_other(""), LearningSource::Other);
  EXPECT_EQ(parse_closed<LearningSource>("Pairing").error().message(), "unknown LearningSource: Pairing");
}

TEST(CallState, CodesMapToStates) {
  struct Case {
    std::uint32_t code;
    call::CallState state;
  };
  const Case cases[] = {{0, 0},   {1, 1},   {5, 5},   {11, 11},  {12, 13},          {15, 13},
                        {19, 13}, {20, 12}, {21, 13}, {256, 13}, {4294967295U, 13}, {268435468U, 13}};
  for (const auto& c : cases) EXPECT_EQ(call::state_from_code(c.code), c.state) << "code " << c.code;
  for (std::uint32_t code = 0; code <= 11; ++code) EXPECT_EQ(call::state_from_code(code), code);
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
