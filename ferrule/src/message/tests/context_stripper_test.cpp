#include "ferrule/src/message/context_stripper.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/bot_jid.h"

namespace ferrule::message {
namespace {

using ferrobase::binary::CompactText;
using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;
using ferroschema::ContextInfo;
using ferroschema::Message;

Jid make_jid(std::string_view user, JidServer server, std::uint16_t device = 0) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

void fill(ContextInfo& context, const std::string& participant) {
  context.add_mentioned_jid("m@x");
  context.add_group_mentions()->set_group_jid("g");
  context.set_participant(participant);
  context.set_stanza_id("id");
  context.set_remote_jid("chat");
  context.mutable_quoted_message()->set_conversation("quoted");
  context.set_forwarding_score(2);
}

bool quote_kept(const ContextInfo& context) {
  return context.has_quoted_message() && context.has_stanza_id() && context.has_participant() &&
         context.has_remote_jid();
}

bool quote_gone(const ContextInfo& context) {
  return !context.has_quoted_message() && !context.has_stanza_id() && !context.has_participant() &&
         !context.has_remote_jid();
}

TEST(BotJid, Cases) {
  const struct {
    Jid jid;
    bool bot;
  } cases[] = {
      {make_jid("1313555", JidServer::Pn), true},
      {make_jid("13135550000", JidServer::Pn), true},
      {make_jid("131355", JidServer::Pn), false},
      {make_jid("131355512", JidServer::Pn, 1), false},
      {make_jid("131655500", JidServer::Pn), true},
      {make_jid("13165550", JidServer::Pn), false},
      {make_jid("131655500", JidServer::Lid), false},
      {make_jid("anything", JidServer::Bot), true},
      {make_jid("anything", JidServer::Bot, 4), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_bot_jid(c.jid), c.bot) << c.jid.to_string();
    EXPECT_EQ(is_bot_jid_text(c.jid.to_string()), c.bot) << c.jid.to_string();
  }
  EXPECT_FALSE(is_bot_jid_text(""));
  EXPECT_FALSE(is_bot_jid_text("1313555@nowhere.invalid.example"));
}

TEST(StripContextInfo, ModesTable) {
  const std::string bot = make_jid("131355501", JidServer::Pn).to_string();
  const std::string person = make_jid("4915112345", JidServer::Pn).to_string();
  const struct {
    StripMode mode;
    std::string participant;
    bool kept;
  } cases[] = {
      {StripMode::Forwarding, bot, false},
      {StripMode::Forwarding, person, false},
      {StripMode::KeepBotQuotes, bot, true},
      {StripMode::KeepBotQuotes, person, false},
      {StripMode::KeepBotQuotes, "garbage", false},
  };
  for (const auto& c : cases) {
    ContextInfo context;
    fill(context, c.participant);
    strip_context_info(context, c.mode);
    EXPECT_EQ(context.mentioned_jid_size(), 0);
    EXPECT_EQ(context.group_mentions_size(), 0);
    EXPECT_EQ(context.forwarding_score(), 2U) << "other fields stay";
    EXPECT_TRUE(c.kept ? quote_kept(context) : quote_gone(context)) << c.participant;
  }
}

TEST(StripContext, ReachesWrappersNestedEntriesAndDeepChains) {
  const std::string person = make_jid("4915112345", JidServer::Pn).to_string();
  Message msg;
  fill(*msg.mutable_image_message()->mutable_context_info(), person);
  fill(*msg.mutable_contacts_array_message()->add_contacts()->mutable_context_info(), person);
  // A chain much deeper than any wrapper order: the walk uses a work list.
  Message* m = &msg;
  for (int i = 0; i < 300; ++i) {
    m = (i % 3 == 0)   ? m->mutable_device_sent_message()->mutable_message()
        : (i % 3 == 1) ? m->mutable_ephemeral_message()->mutable_message()
                       : m->mutable_edited_message()->mutable_message();
  }
  fill(*m->mutable_extended_text_message()->mutable_context_info(), person);

  strip_context(msg, StripMode::KeepBotQuotes);
  EXPECT_TRUE(quote_gone(msg.image_message().context_info()));
  EXPECT_TRUE(quote_gone(msg.contacts_array_message().contacts(0).context_info()));
  EXPECT_TRUE(quote_gone(m->extended_text_message().context_info()));
  EXPECT_EQ(m->extended_text_message().context_info().mentioned_jid_size(), 0);
}

TEST(StripContext, AKeptQuoteIsNotEntered) {
  const std::string bot = make_jid("131355501", JidServer::Pn).to_string();
  Message msg;
  auto* context = msg.mutable_extended_text_message()->mutable_context_info();
  fill(*context, bot);
  context->mutable_quoted_message()->mutable_image_message()->mutable_context_info()->add_mentioned_jid("q@x");
  strip_context(msg, StripMode::KeepBotQuotes);
  EXPECT_EQ(msg.extended_text_message().context_info().quoted_message().image_message().context_info().mentioned_jid_size(),
            1)
      << "the quoted bot message stays as it was";
}

}  // namespace
}  // namespace ferrule::message
