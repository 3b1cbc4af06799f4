// Tests of the reaction message: plain outside announcement groups, sealed
// with the parent's secret inside them, and the errors of the target key.
#include <gmock/gmock.h>

#include <string>

#include "ferrule/src/message/addons/addon_payloads.h"
#include "ferrule/src/message/msg_secret/reaction_send.h"
#include "ferrule/src/message/msg_secret/tests/secret_fixture.h"

namespace ferrule::message::msg_secret {
namespace {

using testing::jid;

constexpr std::string_view kAnnounce = "1203630009@g.zaravuzu.net";

class ReactionSendTest : public testing::SecretFixture {};

TEST_F(ReactionSendTest, PlainReactionKeepsTheKey) {
  ferroschema::MessageKey key;
  key.set_id("P1");
  key.set_remote_jid("15550000002@u.zaravuzu.net");
  for (const auto& [chat, decision] : {std::pair{std::string("15550000002@u.zaravuzu.net"), ReactionChat{true, {}}},
                                       std::pair{std::string(kAnnounce), ReactionChat{false, {}}}}) {
    const auto message = run(build_reaction_message(env_, jid(chat), key, "+", decision));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->reaction_message().key().SerializeAsString(), key.SerializeAsString());
    EXPECT_EQ(message->reaction_message().text(), "+");
    EXPECT_FALSE(message->has_enc_reaction_message());
  }
  EXPECT_EQ(store_->reads, 0);  // the secret store is not consulted
}

TEST_F(ReactionSendTest, EncryptedReactionToAnOwnMessageInALidGroup) {
  const auto secret = testing::secret_of(21);
  auto entry = make_secret_entry(jid(kAnnounce), jid("900000001@lid"), "P2", std::span<const std::uint8_t>(secret), {});
  (void)buffer_->enqueue(entry, msg_secret_buffer::MsgSecretBuffer::kUnlimited);
  ferroschema::MessageKey key;
  key.set_id("P2");
  key.set_from_me(true);
  const auto message = run(build_reaction_message(env_, jid(kAnnounce), key, "", ReactionChat{true, AddressingMode::Lid}));
  ASSERT_TRUE(message.has_value()) << message.error().message();
  ASSERT_TRUE(message->has_enc_reaction_message());
  const auto& enc = message->enc_reaction_message();
  EXPECT_EQ(enc.target_message_key().participant(), "900000001@lid");
  EXPECT_TRUE(enc.target_message_key().from_me());
  EXPECT_EQ(enc.enc_iv().size(), 12U);

  // The receiving side opens it with the parent author and the modification sender (own LID).
  ferroschema::ReactionMessage reaction;
  const auto opened = ferrule::message::addons::decrypt_reaction(
      {reinterpret_cast<const std::uint8_t*>(enc.enc_payload().data()), enc.enc_payload().size()},
      {reinterpret_cast<const std::uint8_t*>(enc.enc_iv().data()), enc.enc_iv().size()}, secret,
      {"P2", "900000001@lid", "900000001@lid", ferrule::message::addons::AddonUseCase::EncReaction}, reaction);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(reaction.text(), "");
  EXPECT_GT(reaction.sender_timestamp_ms(), 0);
}

TEST_F(ReactionSendTest, SecretUnderTheOtherFormAndMissingSecret) {
  pair("900000002", "15550000002");
  const auto secret = testing::secret_of(22);
  auto entry = make_secret_entry(jid(kAnnounce), jid("15550000002@u.zaravuzu.net"), "P3",
                                 std::span<const std::uint8_t>(secret), {});
  (void)buffer_->enqueue(entry, msg_secret_buffer::MsgSecretBuffer::kUnlimited);
  ferroschema::MessageKey key;
  key.set_id("P3");
  key.set_participant("900000002@lid");
  const auto found = run(build_reaction_message(env_, jid(kAnnounce), key, "x", ReactionChat{true, AddressingMode::Lid}));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->enc_reaction_message().target_message_key().participant(), "900000002@lid");

  key.set_id("P4");
  const auto missing = run(build_reaction_message(env_, jid(kAnnounce), key, "x", ReactionChat{true, AddressingMode::Lid}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "invalid send request: no messageSecret stored for target P4; the parent message was not captured "
            "(received before this session, or msg_secret_policy disabled without a resolver)");
}

TEST_F(ReactionSendTest, TargetKeyErrors) {
  const auto decision = ReactionChat{true, AddressingMode::Pn};
  ferroschema::MessageKey no_id;
  no_id.set_participant("15550000002@u.zaravuzu.net");
  ferroschema::MessageKey bad_participant;
  bad_participant.set_id("P");
  bad_participant.set_participant("not a jid@@");
  ferroschema::MessageKey no_author;
  no_author.set_id("P");
  const struct {
    ferroschema::MessageKey key;
    const char* text;
  } cases[] = {
      {no_id, "invalid send request: target message key missing id"},
      {bad_participant, "invalid send request: invalid participant in target key: "},
      {no_author, "invalid send request: target message key missing participant for group parent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = run(build_reaction_message(env_, jid(kAnnounce), c.key, "x", decision));
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().message(), ::testing::StartsWith(c.text));
  }
  ferroschema::MessageKey own;
  own.set_id("P");
  own.set_from_me(true);
  own_pn_.reset();
  own_lid_.reset();
  const auto logged_out = run(build_reaction_message(env_, jid(kAnnounce), own, "x", decision));
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().message(), "client is not logged in");
}

}  // namespace
}  // namespace ferrule::message::msg_secret
