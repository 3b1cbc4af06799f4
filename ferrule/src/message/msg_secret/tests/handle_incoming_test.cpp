// Tests of opening received add-ons: where the parent's secret is found,
// which author forms decrypt, the fix-ups, the edit window and the
// re-recorded secrets.
#include <gmock/gmock.h>

#include <spdlog/spdlog.h>

#include <string>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "ferrule/src/message/msg_secret/addon_kinds.h"
#include "ferrule/src/message/msg_secret/handle_incoming.h"
#include "ferrule/src/message/msg_secret/tests/secret_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::msg_secret {
namespace {

using testing::jid;
namespace addons = ferrule::message::addons;

constexpr std::string_view kGroup = "1203630001@g.zaravuzu.net";

/// Seals `inner` as an add-on of `kind` for parent/author texts.
template <class Carrier>
void seal_into(Carrier& carrier, AddonKind kind, const std::string& plaintext, const std::array<std::uint8_t, 32>& secret,
               std::string_view target_id, std::string_view parent_text, std::string_view author_text) {
  const addons::AddonContext context{target_id, parent_text, author_text, use_case_of(kind)};
  const auto sealed =
      addons::seal_addon({reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, secret, context);
  ASSERT_TRUE(sealed.has_value());
  carrier.set_enc_payload(std::string(sealed->payload.begin(), sealed->payload.end()));
  carrier.set_enc_iv(std::string(sealed->iv.begin(), sealed->iv.end()));
}

ferroschema::Message enc_reaction(const std::array<std::uint8_t, 32>& secret, std::string_view participant,
                                  std::string_view parent_text, std::string_view author_text) {
  ferroschema::Message message;
  auto* carrier = message.mutable_enc_reaction_message();
  carrier->mutable_target_message_key()->set_id("PARENT");
  carrier->mutable_target_message_key()->set_participant(std::string(participant));
  ferroschema::ReactionMessage reaction;
  reaction.set_text("\xE2\x9D\xA4");
  seal_into(*carrier, AddonKind::EncReaction, reaction.SerializeAsString(), secret, "PARENT", parent_text, author_text);
  return message;
}

ferroschema::Message message_edit(const std::array<std::uint8_t, 32>& secret, std::string_view author_text,
                                  const std::string& new_secret = {}) {
  ferroschema::Message edit;
  auto* protocol = edit.mutable_protocol_message();
  protocol->set_type(ferroschema::ProtocolMessage::REVOKE);
  protocol->mutable_key()->set_id("PARENT");
  protocol->mutable_edited_message()->set_conversation("fixed");
  protocol->set_timestamp_ms(5);
  if (!new_secret.empty()) edit.mutable_message_context_info()->set_message_secret(new_secret);
  ferroschema::Message message;
  auto* carrier = message.mutable_secret_encrypted_message();
  carrier->set_secret_enc_type(ferroschema::MESSAGE_EDIT);
  carrier->mutable_target_message_key()->set_id("PARENT");
  seal_into(*carrier, AddonKind::MessageEdit, edit.SerializeAsString(), secret, "PARENT", author_text, author_text);
  return message;
}

SecretMessageInfo addon_info(std::string_view sender, std::int64_t ts = 2000, std::string_view chat = kGroup) {
  return SecretMessageInfo{jid(chat), jid(sender), std::nullopt, false, std::nullopt, "ADDON", ts};
}

void buffer_secret(msg_secret_buffer::MsgSecretBuffer& buffer, std::string_view chat, std::string_view sender,
                   std::string_view id, std::uint8_t seed, std::int64_t message_ts) {
  auto entry = make_secret_entry(jid(chat), jid(sender), std::string(id),
                                 std::span<const std::uint8_t>(testing::secret_of(seed)), {1, message_ts});
  ASSERT_EQ(buffer.enqueue(entry, msg_secret_buffer::MsgSecretBuffer::kUnlimited),
            msg_secret_buffer::EnqueueOutcome::Accepted);
}

class HandleIncomingTest : public testing::SecretFixture {};

TEST_F(HandleIncomingTest, ReactionFoundUnderThePhoneNumberWhileTheKeyNamesTheLid) {
  pair("900000002", "15550000002");
  buffer_secret(*buffer_, kGroup, "15550000002@u.zaravuzu.net", "PARENT", 1, 1000);
  const auto message = enc_reaction(testing::secret_of(1), "900000002:3@lid", "900000002@lid", "15550000003@u.zaravuzu.net");
  const auto plain = run(handle_incoming(env_, message, addon_info("15550000003:1@u.zaravuzu.net")));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->reaction_message().text(), "\xE2\x9D\xA4");
  // The key stays with the carrier and is copied in.
  EXPECT_EQ(plain->reaction_message().key().id(), "PARENT");
  EXPECT_EQ(plain->reaction_message().key().participant(), "900000002:3@lid");
}

TEST_F(HandleIncomingTest, AuthorsOtherFormDecryptsOnTheThirdAttempt) {
  pair("900000003", "15550000003");
  buffer_secret(*buffer_, kGroup, "15550000002@u.zaravuzu.net", "PARENT", 2, 1000);
  // Sealed by a sender that used its LID; the stanza shows its phone number.
  const auto message = enc_reaction(testing::secret_of(2), "15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net",
                                    "900000003@lid");
  const auto plain = run(handle_incoming(env_, message, addon_info("15550000003@u.zaravuzu.net")));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->has_reaction_message());
}

TEST_F(HandleIncomingTest, NoSecretOrWrongSecretGivesNothing) {
  testkit::support::LogCapture log("ferrule::message::msg_secret");
  const auto message = enc_reaction(testing::secret_of(4), "15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net",
                                    "15550000003@u.zaravuzu.net");
  EXPECT_FALSE(run(handle_incoming(env_, message, addon_info("15550000003@u.zaravuzu.net"))).has_value());
  EXPECT_TRUE(log.lines().empty());
  buffer_secret(*buffer_, kGroup, "15550000002@u.zaravuzu.net", "PARENT", 5, 1000);  // another secret
  EXPECT_FALSE(run(handle_incoming(env_, message, addon_info("15550000003@u.zaravuzu.net"))).has_value());
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(
                               "warning [msg:ADDON] secret_encrypted_message EncReaction decrypt failed: Addon GCM tag "
                               "verification failed"));
}

TEST_F(HandleIncomingTest, StoreErrorOnThePrimaryReadGoesStraightToTheResolver) {
  testkit::support::LogCapture log("ferrule::message::msg_secret");
  pair("900000002", "15550000002");
  auto resolver = std::make_shared<testing::TableResolver>();
  const auto secret = testing::secret_of(6);
  resolver->table["1203630001@g.zaravuzu.net|15550000002@u.zaravuzu.net|PARENT"] = secret;
  env_.resolver = resolver;
  store_->fail_reads = true;
  const auto message = enc_reaction(secret, "15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net",
                                    "15550000003@u.zaravuzu.net");
  const auto plain = run(handle_incoming(env_, message, addon_info("15550000003@u.zaravuzu.net")));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(store_->reads, 1);  // the other form's store read was skipped
  EXPECT_EQ(resolver->calls, 1);
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr(
                               "[msg:ADDON] backend error reading secret_encrypted_message secret: ")));
}

TEST_F(HandleIncomingTest, HangingResolverTimesOut) {
  testkit::support::LogCapture log("ferrule::message::msg_secret");
  auto resolver = std::make_shared<testing::TableResolver>();
  resolver->hang = true;
  resolver->runtime = runtime_;
  env_.resolver = resolver;
  env_.resolver_timeout = std::chrono::seconds(3);
  const auto message = enc_reaction(testing::secret_of(6), "15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net",
                                    "15550000003@u.zaravuzu.net");
  EXPECT_FALSE(run(handle_incoming(env_, message, addon_info("15550000003@u.zaravuzu.net"))).has_value());
  EXPECT_THAT(log.lines(), ::testing::Contains("warning [msg:ADDON] original_message_resolver timed out"));
}

TEST_F(HandleIncomingTest, EditWindowAndConversion) {
  testkit::support::LogCapture log("ferrule::message::msg_secret");
  const auto logger = ferrule::ferrobase::support::logger_for("ferrule::message::msg_secret");
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  const std::string author = "15550000002@u.zaravuzu.net";
  const struct {
    std::int64_t parent_ts;
    std::int64_t edit_ts;
    bool applied;
  } cases[] = {{1000, 2199, true}, {1000, 2200, false}, {0, 999'999, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit_ts);
    buffer_ = msg_secret_buffer::MsgSecretBuffer::create(store_, runtime_);
    env_.buffer = buffer_;
    buffer_secret(*buffer_, kGroup, author, "PARENT", 7, c.parent_ts);
    const auto plain = run(handle_incoming(env_, message_edit(testing::secret_of(7), author),
                                           addon_info("15550000002:2@u.zaravuzu.net", c.edit_ts)));
    EXPECT_EQ(plain.has_value(), c.applied);
    if (plain) {
      EXPECT_EQ(plain->protocol_message().type(), ferroschema::ProtocolMessage::MESSAGE_EDIT);
      EXPECT_EQ(plain->protocol_message().edited_message().conversation(), "fixed");
      EXPECT_EQ(plain->protocol_message().timestamp_ms(), 5);
    }
  }
  EXPECT_THAT(log.lines(), ::testing::Contains("debug [msg:ADDON] secret edit authored outside the 1200s window "
                                               "(editTs=2200, parentTs=1000); dropping"));
  logger->set_level(level);
}

TEST_F(HandleIncomingTest, DecryptedEditReRecordsItsSecretUnderTheParent) {
  const std::string author = "15550000002@u.zaravuzu.net";
  pair("900000002", "15550000002");
  buffer_secret(*buffer_, kGroup, author, "PARENT", 8, 1000);
  const auto plain = run(handle_incoming(env_, message_edit(testing::secret_of(8), author, testing::secret_text(9)),
                                         addon_info(author, 1500)));
  ASSERT_TRUE(plain.has_value());
  settle();
  const auto& row = store_->rows.at({std::string(kGroup), author, "PARENT"});
  EXPECT_EQ(std::string(row.secret.begin(), row.secret.end()), testing::secret_text(9));
  EXPECT_EQ(row.message_ts, 1000);
  EXPECT_EQ(row.expires_at, 1000 + 2'592'000);
  EXPECT_TRUE(store_->has(std::string(kGroup), "900000002@lid", "PARENT"));  // the other form too

  // A later edit of the same message opens with the re-recorded secret.
  const auto second = run(handle_incoming(env_, message_edit(testing::secret_of(9), author), addon_info(author, 1600)));
  EXPECT_TRUE(second.has_value());
}

TEST_F(HandleIncomingTest, CommentTakesTheOuterSecretUnlessBotOnly) {
  const std::string parent = "15550000002@u.zaravuzu.net";
  const std::string commenter = "15550000003@u.zaravuzu.net";
  buffer_secret(*buffer_, kGroup, parent, "PARENT", 10, 1000);
  ferroschema::Message inner;
  inner.set_conversation("a comment");
  ferroschema::Message message;
  auto* carrier = message.mutable_enc_comment_message();
  carrier->mutable_target_message_key()->set_id("PARENT");
  carrier->mutable_target_message_key()->set_participant(parent);
  seal_into(*carrier, AddonKind::EncComment, inner.SerializeAsString(), testing::secret_of(10), "PARENT", parent, commenter);
  message.mutable_message_context_info()->set_message_secret(testing::secret_text(11));

  env_.policy = MsgSecretPolicy::BotOnly;
  auto plain = run(handle_incoming(env_, message, addon_info(commenter, 3000)));
  ASSERT_TRUE(plain.has_value());
  settle();
  EXPECT_FALSE(store_->has(std::string(kGroup), commenter, "ADDON"));

  env_.policy = MsgSecretPolicy::Managed;
  plain = run(handle_incoming(env_, message, addon_info(commenter, 3000)));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->conversation(), "a comment");
  EXPECT_EQ(plain->message_context_info().message_secret(), testing::secret_text(11));
  settle();
  const auto& row = store_->rows.at({std::string(kGroup), commenter, "ADDON"});
  EXPECT_EQ(row.message_ts, 3000);
  EXPECT_EQ(row.expires_at, 3000 + 2'592'000);
}

TEST_F(HandleIncomingTest, OwnReactionInALidChatUsesTheOwnLid) {
  buffer_secret(*buffer_, "900000005@lid", "900000001@lid", "PARENT", 12, 1000);
  ferroschema::Message message;
  auto* carrier = message.mutable_enc_reaction_message();
  carrier->mutable_target_message_key()->set_id("PARENT");
  carrier->mutable_target_message_key()->set_from_me(true);
  ferroschema::ReactionMessage reaction;
  reaction.set_text("ok");
  seal_into(*carrier, AddonKind::EncReaction, reaction.SerializeAsString(), testing::secret_of(12), "PARENT",
            "900000001@lid", "900000005@lid");
  const auto plain = run(handle_incoming(env_, message, addon_info("900000005@lid", 2000, "900000005@lid")));
  ASSERT_TRUE(plain.has_value());
  own_lid_.reset();
  own_pn_.reset();
  EXPECT_FALSE(run(handle_incoming(env_, message, addon_info("900000005@lid", 2000, "900000005@lid"))).has_value());
}

}  // namespace
}  // namespace ferrule::message::msg_secret
