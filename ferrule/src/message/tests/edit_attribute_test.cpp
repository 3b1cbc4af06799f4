#include "ferrule/src/message/edit_attribute.h"

#include <gtest/gtest.h>

#include <functional>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {
namespace {

using ferroschema::Message;
using EaKind = EditAttribute::Kind;

Message ea_msg(const std::function<void(Message&)>& fill) {
  Message m;
  fill(m);
  return m;
}

TEST(EditAttribute, DecisionTable) {
  const struct {
    const char* name;
    Message msg;
    std::optional<EaKind> kind;
  } cases[] = {
      {"plain text", ea_msg([](Message& m) { m.set_conversation("hi"); }), std::nullopt},
      {"pin", ea_msg([](Message& m) { m.mutable_pin_in_chat_message(); }), EaKind::PinInChat},
      {"pin before revoke", ea_msg([](Message& m) {
         m.mutable_pin_in_chat_message();
         m.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::REVOKE);
       }),
       EaKind::PinInChat},
      {"edited wrapper", ea_msg([](Message& m) { m.mutable_edited_message()->mutable_message()->set_conversation("x"); }),
       EaKind::MessageEdit},
      {"edit inside ephemeral", ea_msg([](Message& m) {
         m.mutable_ephemeral_message()->mutable_message()->mutable_edited_message()->mutable_message();
       }),
       EaKind::MessageEdit},
      {"revoke without key", ea_msg([](Message& m) {
         m.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::REVOKE);
       }),
       EaKind::AdminRevoke},
      {"revoke, from_me absent", ea_msg([](Message& m) {
         auto* p = m.mutable_protocol_message();
         p->set_type(ferroschema::ProtocolMessage::REVOKE);
         p->mutable_key()->set_id("A");
       }),
       EaKind::AdminRevoke},
      {"own revoke", ea_msg([](Message& m) {
         auto* p = m.mutable_protocol_message();
         p->set_type(ferroschema::ProtocolMessage::REVOKE);
         p->mutable_key()->set_from_me(true);
       }),
       EaKind::SenderRevoke},
      {"protocol edit", ea_msg([](Message& m) {
         m.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::MESSAGE_EDIT);
       }),
       EaKind::MessageEdit},
      {"protocol without type holding an edit",
       ea_msg([](Message& m) { m.mutable_protocol_message()->mutable_edited_message(); }), EaKind::MessageEdit},
      {"protocol without type", ea_msg([](Message& m) { m.mutable_protocol_message(); }), std::nullopt},
      {"secret event edit", ea_msg([](Message& m) {
         m.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::EVENT_EDIT);
       }),
       EaKind::MessageEdit},
      {"secret poll edit", ea_msg([](Message& m) {
         m.mutable_secret_encrypted_message()->set_secret_enc_type(ferroschema::POLL_EDIT);
       }),
       std::nullopt},
      {"reaction removed", ea_msg([](Message& m) { m.mutable_reaction_message()->set_text(""); }), EaKind::SenderRevoke},
      {"reaction", ea_msg([](Message& m) { m.mutable_reaction_message()->set_text("+"); }), std::nullopt},
      {"reaction without text", ea_msg([](Message& m) { m.mutable_reaction_message(); }), std::nullopt},
      {"keep undo of own", ea_msg([](Message& m) {
         auto* k = m.mutable_keep_in_chat_message();
         k->mutable_key()->set_from_me(true);
         k->set_keep_type(ferroschema::UNDO_KEEP_FOR_ALL);
       }),
       EaKind::SenderRevoke},
      {"keep undo of other", ea_msg([](Message& m) {
         auto* k = m.mutable_keep_in_chat_message();
         k->mutable_key()->set_from_me(false);
         k->set_keep_type(ferroschema::UNDO_KEEP_FOR_ALL);
       }),
       std::nullopt},
      {"pin inside view-once and group-mentioned wrappers", ea_msg([](Message& m) {
         m.mutable_view_once_message_v2()
             ->mutable_message()
             ->mutable_group_mentioned_message()
             ->mutable_message()
             ->mutable_pin_in_chat_message();
       }),
       EaKind::PinInChat},
  };
  for (const auto& c : cases) {
    const auto edit = edit_attribute(c.msg);
    ASSERT_EQ(edit.has_value(), c.kind.has_value()) << c.name;
    if (edit) {
      EXPECT_EQ(edit->kind, *c.kind) << c.name;
    }
  }
}

TEST(EditAttribute, Texts) {
  const struct {
    EditAttribute value;
    std::string_view text;
  } cases[] = {
      {{EaKind::Empty, {}}, ""},       {{EaKind::MessageEdit, {}}, "1"},  {{EaKind::PinInChat, {}}, "2"},
      {{EaKind::AdminEdit, {}}, "3"},  {{EaKind::SenderRevoke, {}}, "7"}, {{EaKind::AdminRevoke, {}}, "8"},
      {{EaKind::Other, "42"}, "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.text(), c.text);
}

TEST(EditAttribute, TakesStatusSetting) {
  const struct {
    const char* name;
    Message msg;
    bool takes;
  } cases[] = {
      {"text", ea_msg([](Message& m) { m.set_conversation("x"); }), true},
      {"revoke", ea_msg([](Message& m) { m.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::REVOKE); }),
       false},
      {"protocol edit",
       ea_msg([](Message& m) { m.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::MESSAGE_EDIT); }),
       true},
      {"protocol without type", ea_msg([](Message& m) { m.mutable_protocol_message(); }), true},
      {"reaction", ea_msg([](Message& m) { m.mutable_reaction_message()->set_text("+"); }), false},
      {"encrypted reaction", ea_msg([](Message& m) { m.mutable_enc_reaction_message(); }), false},
      {"wrapped reaction", ea_msg([](Message& m) { m.mutable_ephemeral_message()->mutable_message()->mutable_reaction_message(); }),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(takes_status_setting(c.msg), c.takes) << c.name;
}

}  // namespace
}  // namespace ferrule::message
