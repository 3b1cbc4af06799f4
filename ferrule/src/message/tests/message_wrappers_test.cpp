#include "ferrule/src/message/message_wrappers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {
namespace {

using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;
using ferroschema::ContextInfo;
using ferroschema::Message;

std::string jid_text(std::string_view user, JidServer server, std::uint16_t device = 0) {
  Jid jid;
  jid.user = ferrobase::binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid.to_string();
}

Message view_once_image() {
  Message msg;
  msg.mutable_image_message()->set_view_once(true);
  return msg;
}

// [SECTION] unwrap_inner and is_view_once

TEST(UnwrapInner, ViewOnceImageInsideEphemeralInsideDeviceSent) {
  Message outer;
  *outer.mutable_device_sent_message()->mutable_message()->mutable_ephemeral_message()->mutable_message() =
      view_once_image();
  const Message& inner = unwrap_inner(outer);
  EXPECT_TRUE(inner.has_image_message());
  EXPECT_EQ(&inner, &outer.device_sent_message().message().ephemeral_message().message());
  EXPECT_TRUE(is_view_once(outer));
}

TEST(UnwrapInner, StepsThroughEveryWrapperInItsOrder) {
  Message outer;
  Message* m = outer.mutable_device_sent_message()->mutable_message();
  m = m->mutable_ephemeral_message()->mutable_message();
  m = m->mutable_view_once_message()->mutable_message();
  m = m->mutable_view_once_message_v2()->mutable_message();
  m = m->mutable_view_once_message_v2_extension()->mutable_message();
  m = m->mutable_document_with_caption_message()->mutable_message();
  m = m->mutable_edited_message()->mutable_message();
  m->set_conversation("innermost");
  EXPECT_EQ(&unwrap_inner(outer), m);
  EXPECT_EQ(message_text(outer), "innermost");
}

TEST(UnwrapInner, AWrapperEarlierInTheOrderIsNotFollowed) {
  Message outer;
  Message* edited = outer.mutable_edited_message()->mutable_message();
  edited->mutable_ephemeral_message()->mutable_message()->set_conversation("behind the ephemeral");
  EXPECT_EQ(&unwrap_inner(outer), edited);

  Message second;
  Message* view_once = second.mutable_view_once_message()->mutable_message();
  view_once->mutable_view_once_message()->mutable_message()->set_conversation("second view-once");
  EXPECT_EQ(&unwrap_inner(second), view_once) << "each wrapper is entered at most once";
}

TEST(UnwrapInner, AWrapperWithoutAMessageIsSkipped) {
  Message outer;
  outer.mutable_device_sent_message()->set_destination_jid("x");
  outer.mutable_ephemeral_message();
  outer.set_conversation("here");
  EXPECT_EQ(&unwrap_inner(outer), &outer);
}

TEST(IsViewOnce, Cases) {
  Message plain;
  plain.mutable_image_message();
  EXPECT_FALSE(is_view_once(plain));

  Message wrapper_only;
  wrapper_only.mutable_view_once_message_v2_extension();
  EXPECT_TRUE(is_view_once(wrapper_only)) << "the wrapper alone marks it";

  Message marked_text;
  marked_text.mutable_edited_message()->mutable_message()->mutable_extended_text_message()->set_view_once(true);
  EXPECT_TRUE(is_view_once(marked_text)) << "marks are read after full unwrapping";

  Message behind_edit;
  behind_edit.mutable_edited_message()->mutable_message()->mutable_view_once_message();
  EXPECT_FALSE(is_view_once(behind_edit)) << "the wrapper walk enters only device-sent and ephemeral";

  for (auto mark : {+[](Message& m) { m.mutable_video_message()->set_view_once(true); },
                    +[](Message& m) { m.mutable_audio_message()->set_view_once(true); }}) {
    Message msg;
    mark(msg);
    EXPECT_TRUE(is_view_once(msg));
  }
}

TEST(IsViewOnce, LongChainOfWrappersEndsAndFindsTheMark) {
  // Far deeper than unwrap_inner goes: the wrapper walk is a loop, not a
  // recursion, and still finds a view-once wrapper at the bottom.
  constexpr int kDepth = 400;
  Message outer;
  Message* m = &outer;
  for (int i = 0; i < kDepth; ++i) {
    m = (i % 2 == 0) ? m->mutable_device_sent_message()->mutable_message()
                     : m->mutable_ephemeral_message()->mutable_message();
  }
  EXPECT_FALSE(is_view_once(outer));
  m->mutable_view_once_message();
  EXPECT_TRUE(is_view_once(outer));
}

// [SECTION] readers

TEST(MessageText, Cases) {
  Message both;
  both.set_conversation("");
  both.mutable_extended_text_message()->set_text("hi");
  EXPECT_EQ(message_text(both), "hi");

  Message empty_conversation;
  empty_conversation.set_conversation("");
  EXPECT_EQ(message_text(empty_conversation), std::nullopt);

  Message empty_extended;
  empty_extended.mutable_extended_text_message()->set_text("");
  EXPECT_EQ(message_text(empty_extended), "") << "an extended text answers even when empty";

  Message conversation_first;
  conversation_first.set_conversation("plain");
  conversation_first.mutable_extended_text_message()->set_text("extended");
  EXPECT_EQ(message_text(conversation_first), "plain");

  Message wrapped;
  wrapped.mutable_ephemeral_message()->mutable_message()->set_conversation("inside");
  EXPECT_EQ(message_text(wrapped), "inside");
}

TEST(IsForwarded, FirstContentWithAContextInfoDecides) {
  Message msg;
  msg.mutable_extended_text_message()->set_text("no context");
  msg.mutable_image_message()->mutable_context_info()->set_is_forwarded(true);
  EXPECT_TRUE(is_forwarded(msg));

  msg.mutable_extended_text_message()->mutable_context_info()->set_is_forwarded(false);
  EXPECT_FALSE(is_forwarded(msg)) << "the extended text comes first and says no";

  Message wrapped;
  wrapped.mutable_device_sent_message()->mutable_message()->mutable_video_message()->mutable_context_info()->set_is_forwarded(
      true);
  EXPECT_TRUE(is_forwarded(wrapped));
  EXPECT_FALSE(is_forwarded(Message{}));
}

TEST(EphemeralExpiration, FirstNonZeroOnTheOwnFields) {
  Message msg;
  msg.mutable_extended_text_message()->mutable_context_info()->set_expiration(0);
  msg.mutable_image_message()->mutable_context_info()->set_expiration(86400);
  EXPECT_EQ(ephemeral_expiration(msg), 86400U);

  Message none;
  none.mutable_image_message();
  EXPECT_EQ(ephemeral_expiration(none), std::nullopt);

  Message wrapped;
  wrapped.mutable_ephemeral_message()->mutable_message()->mutable_image_message()->mutable_context_info()->set_expiration(
      60);
  EXPECT_EQ(ephemeral_expiration(wrapped), std::nullopt) << "no unwrapping";
}

TEST(MentionsBot, Cases) {
  const struct {
    std::string mention;
    bool bot;
  } cases[] = {
      {jid_text("131355542", JidServer::Pn), true},
      {jid_text("131355542", JidServer::Pn, 3), false},
      {jid_text("131655500", JidServer::Pn), true},
      {jid_text("13165550", JidServer::Pn), false},
      {jid_text("1313555", JidServer::Lid), false},
      {jid_text("4711", JidServer::Bot), true},
      {jid_text("4915112345", JidServer::Pn), false},
  };
  for (const auto& c : cases) {
    Message msg;
    msg.mutable_extended_text_message()->mutable_context_info()->add_mentioned_jid(c.mention);
    EXPECT_EQ(mentions_bot(msg), c.bot) << c.mention;
  }

  Message skipped;
  auto* context = skipped.mutable_ephemeral_message()->mutable_message()->mutable_image_message()->mutable_context_info();
  context->add_mentioned_jid("not a jid@@");
  context->add_mentioned_jid(jid_text("131355599", JidServer::Pn));
  EXPECT_TRUE(mentions_bot(skipped)) << "unreadable texts are skipped, the wrapped content is read";
  EXPECT_FALSE(mentions_bot(Message{}));
}

// [SECTION] writers

TEST(SetEphemeralExpiration, ZeroSetsNothing) {
  Message msg;
  msg.mutable_image_message()->mutable_context_info()->set_expiration(3600);
  EXPECT_FALSE(set_ephemeral_expiration(msg, 0));
  EXPECT_EQ(msg.image_message().context_info().expiration(), 3600U);
}

TEST(SetEphemeralExpiration, FirstPresentContentGetsIt) {
  Message msg;
  msg.mutable_document_message();
  msg.mutable_location_message()->mutable_context_info()->set_expiration(5);
  EXPECT_TRUE(set_ephemeral_expiration(msg, 86400));
  EXPECT_EQ(msg.document_message().context_info().expiration(), 86400U) << "created on the first present content";
  EXPECT_EQ(msg.location_message().context_info().expiration(), 5U);
}

TEST(SetEphemeralExpiration, ConversationBecomesExtendedText) {
  Message msg;
  msg.set_conversation("see you");
  EXPECT_TRUE(set_ephemeral_expiration(msg, 604800));
  EXPECT_FALSE(msg.has_conversation());
  ASSERT_TRUE(msg.has_extended_text_message());
  EXPECT_EQ(msg.extended_text_message().text(), "see you");
  EXPECT_EQ(msg.extended_text_message().context_info().expiration(), 604800U);
  EXPECT_EQ(message_text(msg), "see you");
}

TEST(SetEphemeralExpiration, NothingToSet) {
  Message msg;
  msg.mutable_reaction_message()->set_text("+1");
  const Message before = msg;
  EXPECT_FALSE(set_ephemeral_expiration(msg, 60));
  EXPECT_EQ(msg.SerializeAsString(), before.SerializeAsString());
}

TEST(SetContextInfo, ReplacesOnTheFirstContent) {
  Message msg;
  msg.mutable_video_message()->mutable_context_info()->set_stanza_id("old");
  msg.mutable_video_message()->mutable_context_info()->set_expiration(9);
  ContextInfo context;
  context.set_stanza_id("new");
  EXPECT_TRUE(set_context_info(msg, context));
  EXPECT_EQ(msg.video_message().context_info().stanza_id(), "new");
  EXPECT_FALSE(msg.video_message().context_info().has_expiration()) << "replaced, not merged";
}

TEST(SetContextInfo, ConversationAndNothing) {
  ContextInfo context;
  context.add_mentioned_jid("a@b");
  Message conversation;
  conversation.set_conversation("hello");
  EXPECT_TRUE(set_context_info(conversation, context));
  EXPECT_FALSE(conversation.has_conversation());
  EXPECT_EQ(conversation.extended_text_message().text(), "hello");
  EXPECT_EQ(conversation.extended_text_message().context_info().mentioned_jid_size(), 1);

  Message nothing;
  EXPECT_FALSE(set_context_info(nothing, context));
  EXPECT_EQ(nothing.ByteSizeLong(), 0U);
}

// [SECTION] copies

TEST(ForwardCopy, ForwardingScores) {
  const struct {
    std::optional<std::uint32_t> score;
    std::optional<bool> forwarded;
    std::uint32_t expected;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {0, true, 1},
      {3, true, 4},
      {4, true, 127},
      {127, true, 127},
      {3, false, 3},
      {std::nullopt, true, 1},
      {std::numeric_limits<std::uint32_t>::max(), true, 127},
  };
  for (const auto& c : cases) {
    Message msg;
    auto* context = msg.mutable_image_message()->mutable_context_info();
    if (c.score) context->set_forwarding_score(*c.score);
    if (c.forwarded) context->set_is_forwarded(*c.forwarded);
    const Message copy = forward_copy(msg);
    EXPECT_EQ(copy.image_message().context_info().forwarding_score(), c.expected)
        << (c.score ? *c.score : 0) << " / " << (c.forwarded ? int(*c.forwarded) : -1);
    EXPECT_TRUE(copy.image_message().context_info().is_forwarded());
  }
  Message without_context;
  without_context.mutable_image_message();
  const Message copy = forward_copy(without_context);
  EXPECT_TRUE(copy.image_message().context_info().has_forwarding_score());
  EXPECT_EQ(copy.image_message().context_info().forwarding_score(), 0U);
}

TEST(ForwardCopy, StripsContextEverywhereAndLeavesTheOriginal) {
  Message msg;
  msg.mutable_message_context_info();
  auto* context = msg.mutable_extended_text_message()->mutable_context_info();
  context->add_mentioned_jid("a@b");
  context->set_stanza_id("quoted-id");
  context->set_participant(jid_text("4711", JidServer::Bot));  // a bot's quote goes too when forwarding
  context->set_remote_jid("chat");
  context->mutable_quoted_message()->set_conversation("quoted");
  context->set_expiration(60);
  auto* nested = msg.mutable_ephemeral_message()->mutable_message()->mutable_image_message()->mutable_context_info();
  nested->add_mentioned_jid("c@d");
  nested->set_stanza_id("nested");

  const Message copy = forward_copy(msg);
  EXPECT_FALSE(copy.has_message_context_info());
  const ContextInfo& top = copy.extended_text_message().context_info();
  EXPECT_EQ(top.mentioned_jid_size(), 0);
  EXPECT_FALSE(top.has_stanza_id());
  EXPECT_FALSE(top.has_participant());
  EXPECT_FALSE(top.has_remote_jid());
  EXPECT_FALSE(top.has_quoted_message());
  EXPECT_EQ(top.expiration(), 60U) << "fields outside the context are kept";
  const ContextInfo& inner = copy.ephemeral_message().message().image_message().context_info();
  EXPECT_EQ(inner.mentioned_jid_size(), 0);
  EXPECT_FALSE(inner.has_stanza_id());

  EXPECT_TRUE(msg.has_message_context_info()) << "the original is untouched";
  EXPECT_EQ(msg.extended_text_message().context_info().mentioned_jid_size(), 1);
}

TEST(ForwardCopy, ConversationAndNoContent) {
  Message conversation;
  conversation.set_conversation("fwd me");
  const Message copy = forward_copy(conversation);
  EXPECT_FALSE(copy.has_conversation());
  EXPECT_EQ(copy.extended_text_message().text(), "fwd me");
  EXPECT_EQ(copy.extended_text_message().context_info().forwarding_score(), 0U);
  EXPECT_TRUE(copy.extended_text_message().context_info().is_forwarded());

  Message reaction;
  reaction.mutable_message_context_info();
  reaction.mutable_reaction_message()->set_text("+1");
  const Message reaction_copy = forward_copy(reaction);
  EXPECT_FALSE(reaction_copy.has_message_context_info());
  EXPECT_EQ(reaction_copy.reaction_message().text(), "+1");
  EXPECT_FALSE(reaction_copy.has_extended_text_message());
}

TEST(StrippedClone, KeepsBotQuotesOnly) {
  Message msg;
  auto* bot_quote = msg.mutable_extended_text_message()->mutable_context_info();
  bot_quote->add_mentioned_jid("a@b");
  bot_quote->set_participant(jid_text("131355577", JidServer::Pn));
  bot_quote->set_stanza_id("bot-answer");
  bot_quote->mutable_quoted_message()->set_conversation("bot said");
  auto* user_quote =
      msg.mutable_edited_message()->mutable_message()->mutable_image_message()->mutable_context_info();
  user_quote->set_participant(jid_text("4915112345", JidServer::Pn));
  user_quote->set_stanza_id("user-message");

  const auto clone = stripped_clone(msg);
  ASSERT_NE(clone, nullptr);
  const ContextInfo& kept = clone->extended_text_message().context_info();
  EXPECT_EQ(kept.mentioned_jid_size(), 0) << "mentions always go";
  EXPECT_EQ(kept.stanza_id(), "bot-answer");
  EXPECT_EQ(kept.quoted_message().conversation(), "bot said");
  const ContextInfo& dropped = clone->edited_message().message().image_message().context_info();
  EXPECT_FALSE(dropped.has_stanza_id());
  EXPECT_FALSE(dropped.has_participant());
  EXPECT_EQ(msg.extended_text_message().context_info().mentioned_jid_size(), 1) << "the original is untouched";
}

}  // namespace
}  // namespace ferrule::message
