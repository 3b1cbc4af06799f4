// The content decisions of an outgoing message, as one table: stanza type,
// mediatype, the hide rule and its combination with the edit attribute.
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::ferrobase::messages {
namespace {

using ferroschema::Message;
using ferroschema::ProtocolMessage;

struct ClassifyCase {
  const char* name;
  std::function<void(Message&)> build;
  std::string_view type;
  std::optional<std::string_view> media;
  bool hide;
};

TEST(OutgoingClassification, DecisionTable) {
  const std::vector<ClassifyCase> cases = {
      {"empty message", [](Message&) {}, "media", std::nullopt, false},
      {"plain conversation", [](Message& m) { m.set_conversation("hi"); }, "text", std::nullopt, false},
      {"ephemeral > view once v2 > image",
       [](Message& m) {
         m.mutable_ephemeral_message()->mutable_message()->mutable_view_once_message_v2()->mutable_message()
             ->mutable_image_message();
       },
       "media", "image", false},
      {"ephemeral without inner message, document with caption",
       [](Message& m) {
         m.mutable_ephemeral_message();
         m.mutable_document_with_caption_message()->mutable_message()->mutable_document_message();
       },
       "media", "document", false},
      {"device-sent reaction",
       [](Message& m) { m.mutable_device_sent_message()->mutable_message()->mutable_reaction_message(); },
       "reaction", std::nullopt, true},
      {"blank link text",
       [](Message& m) { m.mutable_extended_text_message()->set_matched_text("  \u00a0\u3000"); }, "text",
       std::nullopt, false},
      {"link text", [](Message& m) { m.mutable_extended_text_message()->set_matched_text("https://a.example"); },
       "media", "url", false},
      {"gif", [](Message& m) { m.mutable_video_message()->set_gif_playback(true); }, "media", "gif", false},
      {"video", [](Message& m) { m.mutable_video_message(); }, "media", "video", false},
      {"voice note", [](Message& m) { m.mutable_audio_message()->set_ptt(true); }, "media", "ptt", false},
      {"live location", [](Message& m) { m.mutable_location_message()->set_is_live(true); }, "media",
       "livelocation", false},
      {"location", [](Message& m) { m.mutable_location_message(); }, "media", "location", false},
      {"scheduled secret message",
       [](Message& m) { m.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::MESSAGE_SCHEDULE); },
       "media", std::nullopt, false},
      {"event edit",
       [](Message& m) { m.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::EVENT_EDIT); },
       "event", std::nullopt, true},
      {"message edit",
       [](Message& m) { m.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::MESSAGE_EDIT); },
       "text", std::nullopt, false},
      {"poll add option",
       [](Message& m) { m.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::POLL_ADD_OPTION); },
       "poll", std::nullopt, true},
      {"poll v6 is not a poll", [](Message& m) { m.mutable_poll_creation_message_v6(); }, "media", std::nullopt,
       false},
      {"poll v3", [](Message& m) { m.mutable_poll_creation_message_v3(); }, "poll", std::nullopt, false},
      {"poll vote", [](Message& m) { m.mutable_poll_update_message()->mutable_vote(); }, "poll", std::nullopt, true},
      {"poll update without vote", [](Message& m) { m.mutable_poll_update_message(); }, "poll", std::nullopt, false},
      {"revoke", [](Message& m) { m.mutable_protocol_message()->set_type(ProtocolMessage::REVOKE); }, "text",
       std::nullopt, false},
      {"revoke carrying an edit",
       [](Message& m) {
         m.mutable_protocol_message()->set_type(ProtocolMessage::REVOKE);
         m.mutable_protocol_message()->mutable_edited_message()->set_conversation("x");
       },
       "text", std::nullopt, true},
      {"welcome request",
       [](Message& m) { m.mutable_protocol_message()->set_type(ProtocolMessage::REQUEST_WELCOME_MESSAGE); }, "text",
       std::nullopt, true},
      {"lottie sticker at the top",
       [](Message& m) { m.mutable_lottie_sticker_message()->mutable_message()->mutable_sticker_message(); }, "media",
       "sticker", false},
      {"forwarded lottie sticker",
       [](Message& m) {
         m.mutable_bot_forwarded_message()->mutable_message()->mutable_lottie_sticker_message();
       },
       "media", "sticker", false},
      {"pin", [](Message& m) { m.mutable_pin_in_chat_message(); }, "text", std::nullopt, true},
      {"contact", [](Message& m) { m.mutable_contact_message(); }, "media", "vcard", false},
      {"group invite", [](Message& m) { m.mutable_group_invite_message(); }, "media", "url", false},
      {"history bundle", [](Message& m) { m.mutable_message_history_bundle(); }, "media", "group_history", false},
      {"interactive response", [](Message& m) { m.mutable_interactive_response_message(); }, "media",
       "native_flow_response", false},
      {"conditional reveal", [](Message& m) { m.mutable_conditional_reveal_message(); }, "media", std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    Message message;
    c.build(message);
    EXPECT_EQ(type_attr(message), c.type) << c.name;
    EXPECT_EQ(media_type_attr(message), c.media) << c.name;
    EXPECT_EQ(hides_decrypt_failure(message), c.hide) << c.name;
    EXPECT_EQ(decrypt_fail_hidden(std::nullopt, message), c.hide) << c.name;
  }
}

TEST(OutgoingClassification, InnermostFollowsTheChainAndReturnsAView) {
  Message message;
  auto* inner = message.mutable_view_once_message()->mutable_message()->mutable_ephemeral_message()->mutable_message();
  inner->set_conversation("deep");
  EXPECT_EQ(&innermost(message), inner);
  const Message empty;
  EXPECT_EQ(&innermost(empty), &empty);
}

TEST(OutgoingClassification, EditAttributeDecidesHiding) {
  Message text;
  text.set_conversation("hi");
  using Kind = EditAttribute::Kind;
  const struct {
    std::optional<EditAttribute> edit;
    bool hidden;
    std::optional<std::string_view> value;
  } cases[] = {
      {std::nullopt, false, std::nullopt},
      {EditAttribute(), false, std::nullopt},
      {EditAttribute(Kind::One), true, "1"},
      {EditAttribute(Kind::Two), true, "2"},
      {EditAttribute(Kind::Three), true, "3"},
      {EditAttribute(Kind::Seven), false, "7"},
      {EditAttribute(Kind::Eight), false, "8"},
      {EditAttribute::text("x"), true, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decrypt_fail_hidden(c.edit, text), c.hidden);
    if (c.edit) {
      EXPECT_EQ(c.edit->value(), c.value);
    }
  }
  Message reaction;
  reaction.mutable_reaction_message();
  EXPECT_TRUE(decrypt_fail_hidden(EditAttribute(Kind::Seven), reaction));
}

TEST(OutgoingClassification, DeviceIdentityNeed) {
  const auto none = device_identity_bytes(false, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const auto missing = device_identity_bytes(true, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "pkmsg requires <device-identity> but no ADV account is present");
  ferroschema::ADVSignedDeviceIdentity account;
  account.set_details("d");
  account.set_account_signature("s");
  const auto present = device_identity_bytes(true, &account);
  ASSERT_TRUE(present);
  ASSERT_TRUE(present->has_value());
  // details (field 1) then account_signature (field 3).
  EXPECT_EQ(**present, (Bytes{0x0A, 0x01, 'd', 0x1A, 0x01, 's'}));
  const auto not_needed = device_identity_bytes(false, &account);
  ASSERT_TRUE(not_needed);
  EXPECT_FALSE(not_needed->has_value());
}

TEST(OutgoingClassification, BlankTexts) {
  EXPECT_FALSE(is_non_blank(""));
  EXPECT_FALSE(is_non_blank(" \t\n\u2028\u205f"));
  EXPECT_TRUE(is_non_blank("  a  "));
  EXPECT_TRUE(is_non_blank("\u200b"));  // zero-width space is not white space
}

}  // namespace
}  // namespace ferrule::ferrobase::messages
