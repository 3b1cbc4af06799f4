#include "ferrule/src/message/edit_attribute.h"

#include <array>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {
namespace {

using ferroschema::Message;
using ferroschema::WrappedMessage;

struct EaWrapper {
  bool (Message::*has)() const;
  const WrappedMessage& (Message::*get)() const;
};

/// The content wrappers innermost() steps through; edited_message is not
/// one of them.
constexpr std::array<EaWrapper, 7> ea_kWrappers = {{
    {&Message::has_ephemeral_message, &Message::ephemeral_message},
    {&Message::has_view_once_message, &Message::view_once_message},
    {&Message::has_view_once_message_v2, &Message::view_once_message_v2},
    {&Message::has_view_once_message_v2_extension, &Message::view_once_message_v2_extension},
    {&Message::has_document_with_caption_message, &Message::document_with_caption_message},
    {&Message::has_group_mentioned_message, &Message::group_mentioned_message},
    {&Message::has_bot_invoke_message, &Message::bot_invoke_message},
}};

const Message* ea_wrapped(const Message& msg) noexcept {
  for (const auto& wrapper : ea_kWrappers) {
    if (!(msg.*wrapper.has)()) continue;
    const WrappedMessage& wrapped = (msg.*wrapper.get)();
    if (wrapped.has_message()) return &wrapped.message();
  }
  return nullptr;
}

EditAttribute ea_of(EditAttribute::Kind kind) { return EditAttribute{kind, {}}; }

}  // namespace

std::string_view EditAttribute::text() const noexcept {
  switch (kind) {
    case Kind::Empty: return "";
    case Kind::MessageEdit: return "1";
    case Kind::PinInChat: return "2";
    case Kind::AdminEdit: return "3";
    case Kind::SenderRevoke: return "7";
    case Kind::AdminRevoke: return "8";
    case Kind::Other: return other;
  }
  return "";
}

const Message& innermost(const Message& msg) noexcept {
  // Every step enters a strictly smaller sub-message of a decoded message,
  // so the walk ends; it never recurses.
  const Message* current = &msg;
  while (const Message* inner = ea_wrapped(*current)) current = inner;
  return *current;
}

std::optional<EditAttribute> edit_attribute(const Message& msg) {
  using Kind = EditAttribute::Kind;
  const Message& m = innermost(msg);
  if (m.has_pin_in_chat_message()) return ea_of(Kind::PinInChat);
  if (m.has_edited_message()) return ea_of(Kind::MessageEdit);
  if (m.has_protocol_message()) {
    const auto& p = m.protocol_message();
    if (p.has_type() && p.type() == ferroschema::ProtocolMessage::REVOKE) {
      const bool own = p.has_key() && p.key().has_from_me() && p.key().from_me();
      return ea_of(own ? Kind::SenderRevoke : Kind::AdminRevoke);
    }
    if (p.has_type() && p.type() == ferroschema::ProtocolMessage::MESSAGE_EDIT) return ea_of(Kind::MessageEdit);
    if (p.has_edited_message()) return ea_of(Kind::MessageEdit);
  }
  if (m.has_secret_encrypted_message()) {
    const auto type = m.secret_encrypted_message().secret_enc_type();
    if (type == ferroschema::EVENT_EDIT || type == ferroschema::MESSAGE_EDIT) return ea_of(Kind::MessageEdit);
  }
  if (m.has_reaction_message() && m.reaction_message().has_text() && m.reaction_message().text().empty()) {
    return ea_of(Kind::SenderRevoke);
  }
  if (m.has_keep_in_chat_message()) {
    const auto& keep = m.keep_in_chat_message();
    if (keep.has_key() && keep.key().from_me() && keep.keep_type() == ferroschema::UNDO_KEEP_FOR_ALL) {
      return ea_of(Kind::SenderRevoke);
    }
  }
  return std::nullopt;
}

bool takes_status_setting(const Message& msg) noexcept {
  const Message& m = innermost(msg);
  if (m.has_protocol_message() && m.protocol_message().has_type() &&
      m.protocol_message().type() == ferroschema::ProtocolMessage::REVOKE) {
    return false;
  }
  return !m.has_reaction_message() && !m.has_enc_reaction_message();
}

}  // namespace ferrule::message
