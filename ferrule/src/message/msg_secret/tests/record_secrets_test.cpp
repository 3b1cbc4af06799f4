// Tests of which message secrets are kept: classes, deadlines per policy,
// the own-identity entry of bot chats, the send side, and the recording
// into the buffer.
#include <limits>
#include <string>
#include <vector>

#include "ferrule/src/message/msg_secret/record_secrets.h"
#include "ferrule/src/message/msg_secret/tests/secret_fixture.h"

namespace ferrule::message::msg_secret {
namespace {

using testing::jid;
using testing::secret_text;

constexpr std::int64_t kRecordT = 1'700'000'000;

ferroschema::Message text_with_secret(const std::string& secret = secret_text(1)) {
  ferroschema::Message message;
  message.set_conversation("hi");
  message.mutable_message_context_info()->set_message_secret(secret);
  return message;
}

SecretMessageInfo record_info(std::string_view chat, std::string_view sender, std::int64_t ts = kRecordT) {
  return SecretMessageInfo{jid(chat), jid(sender), std::nullopt, false, std::nullopt, "MSG1", ts};
}

class RecordSecretsTest : public testing::SecretFixture {};

TEST_F(RecordSecretsTest, NothingIsKeptWithoutAUsableSecret) {
  ferroschema::Message no_context;
  no_context.set_conversation("hi");
  ferroschema::Message no_secret = no_context;
  no_secret.mutable_message_context_info()->set_padding_bytes("x");
  ferroschema::Message forwarded;
  forwarded.mutable_image_message()->mutable_context_info()->set_is_forwarded(true);
  forwarded.mutable_message_context_info()->set_message_secret(secret_text(1));
  const auto info = record_info("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net");

  EXPECT_TRUE(incoming_entries(env_, no_context, info).empty());
  EXPECT_TRUE(incoming_entries(env_, no_secret, info).empty());
  EXPECT_TRUE(incoming_entries(env_, forwarded, info).empty());
  for (const auto policy : {MsgSecretPolicy::Managed, MsgSecretPolicy::BotOnly, MsgSecretPolicy::Full,
                            MsgSecretPolicy::Disabled}) {
    env_.policy = policy;
    EXPECT_TRUE(incoming_entries(env_, text_with_secret(std::string(16, 'x')), info).empty());
  }
  env_.policy = MsgSecretPolicy::Disabled;
  EXPECT_TRUE(incoming_entries(env_, text_with_secret(), info).empty());

  // The same image sent by this client is recorded: the send side has no forwarded check.
  env_.policy = MsgSecretPolicy::Managed;
  const auto sent = outgoing_entry(env_, jid("15550000002@u.zaravuzu.net"), forwarded, "OUT1",
                                   std::span<const std::uint8_t>(testing::secret_of(1)), kRecordT, std::nullopt);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent->sender, "15550000001@u.zaravuzu.net");
}

TEST_F(RecordSecretsTest, DeadlinesFollowTheClassAndThePolicy) {
  ferroschema::Message poll1;
  poll1.mutable_poll_creation_message()->set_name("p");
  ferroschema::Message poll2;
  poll2.mutable_poll_creation_message_v2()->set_name("p");
  ferroschema::Message poll3;
  poll3.mutable_poll_creation_message_v3()->set_name("p");
  ferroschema::Message poll5;
  poll5.mutable_poll_creation_message_v5()->set_name("p");
  ferroschema::Message event;
  event.mutable_event_message()->set_name("e");
  const struct {
    const char* name;
    ferroschema::Message message;
    std::int64_t retention;
  } cases[] = {
      {"text", text_with_secret(), 2'592'000},
      {"poll v1", poll1, 7'776'000},
      {"poll v2", poll2, 7'776'000},
      {"poll v3", poll3, 7'776'000},
      {"poll v5 counts as text", poll5, 2'592'000},
      {"event", event, 7'776'000},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.message.mutable_message_context_info()->set_message_secret(secret_text(2));
    const auto info = record_info("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net");
    env_.policy = MsgSecretPolicy::Managed;
    auto entries = incoming_entries(env_, c.message, info);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].expires_at, kRecordT + c.retention);
    EXPECT_EQ(entries[0].message_ts, kRecordT);
    EXPECT_EQ(*entries[0].chat, "15550000002@u.zaravuzu.net");
    EXPECT_EQ(entries[0].sender, entries[0].chat);  // one shared text
    EXPECT_EQ(entries[0].msg_id, "MSG1");
    EXPECT_EQ(std::string(entries[0].secret.begin(), entries[0].secret.end()), secret_text(2));

    env_.policy = MsgSecretPolicy::Full;
    entries = incoming_entries(env_, c.message, info);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].expires_at, 0);
  }

  // An unknown or negative time: the deadline counts from now, message_ts 0.
  env_.policy = MsgSecretPolicy::Managed;
  for (const std::int64_t ts : {std::int64_t{0}, std::int64_t{-5}}) {
    const auto entries = incoming_entries(env_, text_with_secret(),
                                          record_info("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net", ts));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].expires_at, now_s() + 2'592'000);
    EXPECT_EQ(entries[0].message_ts, 0);
  }

  // A retention beyond the signed range saturates.
  env_.retention.text = std::numeric_limits<std::uint64_t>::max();
  const auto entries = incoming_entries(env_, text_with_secret(),
                                        record_info("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net"));
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST_F(RecordSecretsTest, BotOnlyAndBotChats) {
  env_.policy = MsgSecretPolicy::BotOnly;
  EXPECT_TRUE(incoming_entries(env_, text_with_secret(),
                               record_info("15550000002@u.zaravuzu.net", "15550000002@u.zaravuzu.net"))
                  .empty());

  const struct {
    const char* chat;
    const char* own_sender;
  } bot_chats[] = {
      {"867530900@bot", "900000001@lid"},                                  // bot server: own LID
      {"13135550123@u.zaravuzu.net", "15550000001@u.zaravuzu.net"},        // 1313555…: own phone number
      {"1316555001234@u.zaravuzu.net", "15550000001@u.zaravuzu.net"},      // 131655500…
  };
  for (const auto& c : bot_chats) {
    SCOPED_TRACE(c.chat);
    // From the bot: the bot and the own identity.
    auto entries = incoming_entries(env_, text_with_secret(), record_info(c.chat, c.chat));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(*entries[0].sender, jid(c.chat).to_bare_string());
    EXPECT_EQ(*entries[1].sender, c.own_sender);
    EXPECT_EQ(entries[1].expires_at, kRecordT + 2'592'000);
    // From another own device: one entry.
    entries = incoming_entries(env_, text_with_secret(), record_info(c.chat, std::string(c.own_sender).insert(
                                                                                 std::string(c.own_sender).find('@'), ":3")));
    EXPECT_EQ(entries.size(), 1U);
  }
  // A user JID with a device is no bot chat.
  EXPECT_FALSE(is_bot_chat(jid("13135550123:2@u.zaravuzu.net")));
  EXPECT_FALSE(is_bot_chat(jid("1313555@lid")));

  // A group message that mentions a bot is of class Bot.
  ferroschema::Message mention;
  auto* text = mention.mutable_extended_text_message();
  text->set_text("@bot hi");
  text->mutable_context_info()->add_mentioned_jid("13135550123@u.zaravuzu.net");
  mention.mutable_message_context_info()->set_message_secret(secret_text(3));
  EXPECT_EQ(secret_class(mention, false), SecretClass::Bot);
  const auto entries = incoming_entries(env_, mention, record_info("1203630001@g.zaravuzu.net", "15550000002@u.zaravuzu.net"));
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(*entries[0].sender, "15550000002@u.zaravuzu.net");
  // Bot metadata on the outer message also counts.
  ferroschema::Message meta = text_with_secret();
  meta.mutable_message_context_info()->mutable_bot_metadata();
  EXPECT_EQ(secret_class(meta, false), SecretClass::Bot);
}

TEST_F(RecordSecretsTest, SentMessagesAreRecordedUnderTheIdentityTheSendUsed) {
  const auto secret = testing::secret_of(4);
  const std::span<const std::uint8_t> bytes(secret);
  const auto direct = outgoing_entry(env_, jid("15550000002@u.zaravuzu.net"), text_with_secret(), "OUT1", bytes,
                                     kRecordT, std::nullopt);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct->sender, "15550000001@u.zaravuzu.net");
  EXPECT_EQ(direct->expires_at, kRecordT + 2'592'000);
  const auto to_bot = outgoing_entry(env_, jid("867530900@bot"), text_with_secret(), "OUT2", bytes, kRecordT, std::nullopt);
  ASSERT_TRUE(to_bot.has_value());
  EXPECT_EQ(*to_bot->sender, "900000001@lid");
  const auto noted = outgoing_entry(env_, jid("1203630001@g.zaravuzu.net"), text_with_secret(), "OUT3", bytes, kRecordT,
                                    jid("900000001:4@lid"));
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(*noted->sender, "900000001@lid");

  env_.policy = MsgSecretPolicy::BotOnly;
  EXPECT_FALSE(outgoing_entry(env_, jid("15550000002@u.zaravuzu.net"), text_with_secret(), "OUT4", bytes, kRecordT,
                              std::nullopt));
  env_.policy = MsgSecretPolicy::Managed;
  own_pn_.reset();
  EXPECT_FALSE(outgoing_entry(env_, jid("15550000002@u.zaravuzu.net"), text_with_secret(), "OUT5", bytes, kRecordT,
                              std::nullopt));
}

TEST_F(RecordSecretsTest, RecordingPutsTheEntriesInTheBuffer) {
  const auto info = record_info("867530900@bot", "867530900@bot");
  const auto message = text_with_secret(secret_text(9));
  run_void(record_incoming(env_, message, info));
  settle();
  // Written by the buffer's writer by now.
  EXPECT_TRUE(store_->has("867530900@bot", "867530900@bot", "MSG1"));
  EXPECT_TRUE(store_->has("867530900@bot", "900000001@lid", "MSG1"));
  ASSERT_FALSE(store_->write_sizes.empty());
  EXPECT_EQ(store_->write_sizes.front(), 2U);
}

}  // namespace
}  // namespace ferrule::message::msg_secret
