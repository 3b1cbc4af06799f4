// Tests of recognising add-ons, opening each kind, and the edit conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "ferrule/src/message/msg_secret/addon_kinds.h"
#include "ferrule/src/message/msg_secret/tests/secret_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::msg_secret {
namespace {

using testing::jid;
namespace addons = ferrule::message::addons;

template <class Carrier>
void fill_carrier(Carrier& carrier, std::size_t iv_len = 12, bool payload = true) {
  carrier.mutable_target_message_key()->set_id("TARGET");
  if (payload) carrier.set_enc_payload(std::string(20, 'p'));
  carrier.set_enc_iv(std::string(iv_len, 'i'));
}

TEST(AddonKinds, TargetOfEachCarrier) {
  const struct {
    int type;
    std::optional<AddonKind> kind;
  } secret_types[] = {
      {1, AddonKind::EventEdit}, {2, AddonKind::MessageEdit},   {4, AddonKind::PollEdit},
      {5, AddonKind::PollAddOption}, {0, std::nullopt},          {3, std::nullopt},
  };
  for (const auto& c : secret_types) {
    SCOPED_TRACE(c.type);
    ferroschema::Message message;
    fill_carrier(*message.mutable_secret_encrypted_message());
    message.mutable_secret_encrypted_message()->set_secret_enc_type(static_cast<ferroschema::SecretEncType>(c.type));
    const auto target = target_of(message);
    ASSERT_EQ(target.has_value(), c.kind.has_value());
    if (target) {
      EXPECT_EQ(target->kind, *c.kind);
      EXPECT_EQ(target->key->id(), "TARGET");
      EXPECT_EQ(target->payload.size(), 20U);
      EXPECT_EQ(target->iv.size(), 12U);
    }
  }
  ferroschema::Message reaction;
  fill_carrier(*reaction.mutable_enc_reaction_message());
  EXPECT_EQ(target_of(reaction)->kind, AddonKind::EncReaction);
  ferroschema::Message comment;
  fill_carrier(*comment.mutable_enc_comment_message());
  EXPECT_EQ(target_of(comment)->kind, AddonKind::EncComment);
  ferroschema::Message plain;
  plain.set_conversation("x");
  EXPECT_FALSE(target_of(plain).has_value());

  // A secret-encrypted message of no kind hides the other carriers.
  ferroschema::Message both = reaction;
  fill_carrier(*both.mutable_secret_encrypted_message());
  both.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::MESSAGE_SCHEDULE);
  EXPECT_FALSE(target_of(both).has_value());
}

TEST(AddonKinds, MalformedCarriersAreLogged) {
  testkit::support::LogCapture log("ferrule::features::message_edit");
  ferroschema::Message long_iv;
  fill_carrier(*long_iv.mutable_enc_reaction_message(), 16);
  EXPECT_FALSE(target_of(long_iv).has_value());
  ferroschema::Message no_payload;
  fill_carrier(*no_payload.mutable_enc_comment_message(), 12, false);
  EXPECT_FALSE(target_of(no_payload).has_value());
  ferroschema::Message empty_payload;
  fill_carrier(*empty_payload.mutable_enc_comment_message(), 12, false);
  empty_payload.mutable_enc_comment_message()->set_enc_payload("");
  EXPECT_TRUE(target_of(empty_payload).has_value());  // present, even empty
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre(
                  "warning secret_encrypted_message EncReaction malformed: target_id=TARGET has_payload=true iv_len=16 (expected 12)",
                  "warning secret_encrypted_message EncComment malformed: target_id=TARGET has_payload=false iv_len=12 (expected 12)"));
}

TEST(AddonKinds, EachKindOpensWithItsLabel) {
  const auto secret = testing::secret_of(3);
  const Jid parent = jid("15550000002:4@u.zaravuzu.net");
  const Jid author = jid("900000009@lid");
  ferroschema::Message inner;
  inner.set_conversation("inner");
  const std::string inner_bytes = inner.SerializeAsString();
  for (const AddonKind kind : {AddonKind::EventEdit, AddonKind::MessageEdit, AddonKind::PollEdit,
                               AddonKind::PollAddOption, AddonKind::EncComment, AddonKind::EncReaction}) {
    SCOPED_TRACE(std::string(debug_name(kind)));
    std::string plaintext = inner_bytes;
    if (kind == AddonKind::EncReaction) {
      ferroschema::ReactionMessage reaction;
      reaction.set_text("+1");
      plaintext = reaction.SerializeAsString();
    }
    // Bare texts enter the derivation: device and agent are dropped.
    const addons::AddonContext context{"TARGET", "15550000002@u.zaravuzu.net", "900000009@lid", use_case_of(kind)};
    const auto sealed = addons::seal_addon(
        {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, secret, context);
    ASSERT_TRUE(sealed.has_value());
    ferroschema::Message out;
    const auto opened = decrypt_addon_kind(sealed->payload, sealed->iv, secret, kind, "TARGET", parent, author, out);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    if (kind == AddonKind::EncReaction) {
      EXPECT_EQ(out.reaction_message().text(), "+1");
      EXPECT_FALSE(out.reaction_message().has_key());
      EXPECT_FALSE(out.has_conversation());
    } else {
      EXPECT_EQ(out.conversation(), "inner");
    }
    // Another kind's label does not open it.
    const AddonKind other = kind == AddonKind::EncComment ? AddonKind::MessageEdit : AddonKind::EncComment;
    const auto refused = decrypt_addon_kind(sealed->payload, sealed->iv, secret, other, "TARGET", parent, author, out);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "Addon GCM tag verification failed");
  }
  ferroschema::Message out;
  const std::string short_iv(8, 'i');
  const auto bad_iv = decrypt_addon_kind(std::span<const std::uint8_t>(secret), 
                                         {reinterpret_cast<const std::uint8_t*>(short_iv.data()), short_iv.size()},
                                         secret, AddonKind::EncReaction, "T", parent, author, out);
  ASSERT_FALSE(bad_iv.has_value());
  EXPECT_EQ(bad_iv.error().text, "Invalid secret-encrypted IV length: expected 12, got 8");
}

TEST(AddonKinds, NormalizeEditKeepsOnlyKeyEditAndTime) {
  ferroschema::Message decrypted;
  auto* protocol = decrypted.mutable_protocol_message();
  protocol->set_type(ferroschema::ProtocolMessage::REVOKE);
  protocol->mutable_key()->set_id("ORIG");
  protocol->mutable_edited_message()->set_conversation("new text");
  protocol->set_timestamp_ms(1234);
  protocol->set_ephemeral_expiration(99);
  decrypted.set_conversation("dropped");
  const auto edit = normalize_edit(decrypted);
  ASSERT_TRUE(edit.has_value());
  EXPECT_FALSE(edit->has_conversation());
  const auto& out = edit->protocol_message();
  EXPECT_EQ(out.type(), ferroschema::ProtocolMessage::MESSAGE_EDIT);
  EXPECT_EQ(out.key().id(), "ORIG");
  EXPECT_EQ(out.edited_message().conversation(), "new text");
  EXPECT_EQ(out.timestamp_ms(), 1234);
  EXPECT_FALSE(out.has_ephemeral_expiration());

  ferroschema::Message no_edit;
  no_edit.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::MESSAGE_EDIT);
  EXPECT_FALSE(normalize_edit(no_edit).has_value());
  EXPECT_FALSE(normalize_edit(ferroschema::Message{}).has_value());
}

}  // namespace
}  // namespace ferrule::message::msg_secret
