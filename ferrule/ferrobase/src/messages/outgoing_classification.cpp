// outgoing_classification.cpp - the wrapper walk and the decision tables of
// outgoing messages.
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"

#include <array>
#include <string>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::ferrobase::messages {
namespace {

using ferroschema::Message;
using ferroschema::ProtocolMessage;
using ferroschema::WrappedMessage;

/// A wrapper field of Message: its presence test and its value.
struct WrapperField {
  bool (Message::*has)() const;
  const WrappedMessage& (Message::*get)() const;
};

/// The wrappers, in the order the walk tests them.
constexpr std::array<WrapperField, 24> kWrapperFields{{
    {&Message::has_ephemeral_message, &Message::ephemeral_message},
    {&Message::has_view_once_message, &Message::view_once_message},
    {&Message::has_view_once_message_v2, &Message::view_once_message_v2},
    {&Message::has_view_once_message_v2_extension, &Message::view_once_message_v2_extension},
    {&Message::has_document_with_caption_message, &Message::document_with_caption_message},
    {&Message::has_group_mentioned_message, &Message::group_mentioned_message},
    {&Message::has_bot_invoke_message, &Message::bot_invoke_message},
    {&Message::has_associated_child_message, &Message::associated_child_message},
    {&Message::has_poll_creation_option_image_message, &Message::poll_creation_option_image_message},
    {&Message::has_event_cover_image, &Message::event_cover_image},
    {&Message::has_group_status_message, &Message::group_status_message},
    {&Message::has_group_status_message_v2, &Message::group_status_message_v2},
    {&Message::has_group_status_mention_message, &Message::group_status_mention_message},
    {&Message::has_status_add_yours, &Message::status_add_yours},
    {&Message::has_status_mention_message, &Message::status_mention_message},
    {&Message::has_question_message, &Message::question_message},
    {&Message::has_question_reply_message, &Message::question_reply_message},
    {&Message::has_spoiler_message, &Message::spoiler_message},
    {&Message::has_lottie_sticker_message, &Message::lottie_sticker_message},
    {&Message::has_limit_sharing_message, &Message::limit_sharing_message},
    {&Message::has_newsletter_admin_profile_message, &Message::newsletter_admin_profile_message},
    {&Message::has_newsletter_admin_profile_message_v2, &Message::newsletter_admin_profile_message_v2},
    {&Message::has_poll_creation_message_v4, &Message::poll_creation_message_v4},
    {&Message::has_bot_forwarded_message, &Message::bot_forwarded_message},
}};

/// The message one wrapper level below `m`, or null.
const Message* unwrap_once(const Message& m) {
  for (const auto& field : kWrapperFields) {
    if (!(m.*field.has)()) continue;
    const WrappedMessage& wrapper = (m.*field.get)();
    if (wrapper.has_message()) return &wrapper.message();
  }
  if (m.has_device_sent_message() && m.device_sent_message().has_message()) return &m.device_sent_message().message();
  return nullptr;
}

/// The secret-encrypted kind of `m`, when it carries one.
std::optional<ferroschema::SecretEncType> secret_type(const Message& m) {
  if (!m.has_secret_encrypted_message()) return std::nullopt;
  return m.secret_encrypted_message().secret_enc_type();
}

bool is_text_kind(const Message& m) {
  return m.has_conversation() || m.has_protocol_message() || m.has_keep_in_chat_message() || m.has_edited_message() ||
         m.has_pin_in_chat_message() || m.has_interactive_message() || m.has_template_button_reply_message() ||
         m.has_request_phone_number_message() || m.has_enc_comment_message() ||
         m.has_newsletter_admin_invite_message() || m.has_newsletter_follower_invite_message_v2() ||
         m.has_message_history_notice() || m.has_album_message() || m.has_rich_response_message() ||
         m.has_bot_forwarded_message() || m.has_request_payment_message() || m.has_send_payment_message() ||
         m.has_payment_invite_message() || m.has_decline_payment_request_message() ||
         m.has_cancel_payment_request_message() || m.has_poll_result_snapshot_message() ||
         m.has_poll_result_snapshot_message_v3();
}

bool has_link_text(const Message& m) {
  return m.has_extended_text_message() && m.extended_text_message().has_matched_text() &&
         is_non_blank(m.extended_text_message().matched_text());
}

/// Decodes one UTF-8 code point at `i` (advancing it); a malformed byte
/// is returned as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return lead;
  }
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    value = (value << 6) | (next & 0x3F);
  }
  i += length;
  return value;
}

/// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string_view> EditAttribute::value() const noexcept {
  switch (kind_) {
    case Kind::Empty:
      return std::nullopt;
    case Kind::One:
      return "1";
    case Kind::Two:
      return "2";
    case Kind::Three:
      return "3";
    case Kind::Seven:
      return "7";
    case Kind::Eight:
      return "8";
    case Kind::Text:
      return std::string_view(text_);
  }
  return std::nullopt;
}

bool is_non_blank(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return true;
  }
  return false;
}

const Message& innermost(const Message& message) {
  const Message* current = &message;
  while (const Message* inner = unwrap_once(*current)) current = inner;
  return *current;
}

std::string_view type_attr(const Message& message) {
  const Message& m = innermost(message);
  if (m.has_reaction_message() || m.has_enc_reaction_message()) return "reaction";
  if (m.has_event_message() || m.has_enc_event_response_message()) return "event";
  if (const auto secret = secret_type(m)) {
    switch (*secret) {
      case ferroschema::EVENT_EDIT:
        return "event";
      case ferroschema::MESSAGE_EDIT:
        return "text";
      case ferroschema::POLL_EDIT:
      case ferroschema::POLL_ADD_OPTION:
        return "poll";
      default:
        break;  // unknown and scheduled messages are decided below
    }
  }
  if (m.has_poll_creation_message() || m.has_poll_creation_message_v2() || m.has_poll_creation_message_v3() ||
      m.has_poll_creation_message_v5() || m.has_poll_update_message())
    return "poll";
  if (is_text_kind(m)) return "text";
  if (m.has_extended_text_message()) return has_link_text(m) ? "media" : "text";
  return "media";
}

std::optional<std::string_view> media_type_attr(const Message& message) {
  if (message.has_lottie_sticker_message()) return "sticker";
  if (message.has_bot_forwarded_message() && message.bot_forwarded_message().has_message() &&
      message.bot_forwarded_message().message().has_lottie_sticker_message())
    return "sticker";
  const Message& m = innermost(message);
  if (m.has_image_message()) return "image";
  if (m.has_video_message()) return m.video_message().gif_playback() ? "gif" : "video";
  if (m.has_ptv_message()) return "ptv";
  if (m.has_audio_message()) return m.audio_message().ptt() ? "ptt" : "audio";
  if (m.has_document_message()) return "document";
  if (m.has_sticker_message()) return "sticker";
  if (m.has_sticker_pack_message()) return "sticker_pack";
  if (m.has_location_message()) return m.location_message().is_live() ? "livelocation" : "location";
  if (m.has_live_location_message()) return "livelocation";
  if (m.has_contact_message()) return "vcard";
  if (m.has_contacts_array_message()) return "contact_array";
  if (has_link_text(m) || m.has_group_invite_message()) return "url";
  if (m.has_list_message()) return "list";
  if (m.has_list_response_message()) return "list_response";
  if (m.has_buttons_response_message()) return "buttons_response";
  if (m.has_order_message()) return "order";
  if (m.has_product_message()) return "product";
  if (m.has_interactive_response_message()) return "native_flow_response";
  if (m.has_message_history_bundle()) return "group_history";
  return std::nullopt;
}

bool hides_decrypt_failure(const Message& message) {
  const Message& m = innermost(message);
  if (m.has_reaction_message() || m.has_enc_reaction_message() || m.has_pin_in_chat_message() ||
      m.has_edited_message() || m.has_keep_in_chat_message() || m.has_enc_event_response_message())
    return true;
  if (m.has_poll_update_message() && m.poll_update_message().has_vote()) return true;
  if (m.has_message_history_notice() || m.has_conditional_reveal_message()) return true;
  if (const auto secret = secret_type(m);
      secret && (*secret == ferroschema::EVENT_EDIT || *secret == ferroschema::POLL_EDIT ||
                 *secret == ferroschema::POLL_ADD_OPTION))
    return true;
  if (m.has_protocol_message()) {
    const auto& protocol = m.protocol_message();
    if (protocol.has_edited_message()) return true;
    if (protocol.has_type()) {
      const auto type = protocol.type();
      if (type == ProtocolMessage::EPHEMERAL_SYNC_RESPONSE || type == ProtocolMessage::REQUEST_WELCOME_MESSAGE ||
          type == ProtocolMessage::GROUP_MEMBER_LABEL_CHANGE)
        return true;
    }
  }
  return false;
}

bool decrypt_fail_hidden(const std::optional<EditAttribute>& edit, const Message& message) {
  if (edit) {
    switch (edit->kind()) {
      case EditAttribute::Kind::One:
      case EditAttribute::Kind::Two:
      case EditAttribute::Kind::Three:
      case EditAttribute::Kind::Text:
        return true;
      default:
        break;
    }
  }
  return hides_decrypt_failure(message);
}

std::expected<std::optional<Bytes>, ferrule::ferrobase::support::GeneralError> device_identity_bytes(
    bool pkmsg_present, const ferroschema::ADVSignedDeviceIdentity* account) {
  if (!pkmsg_present) return std::optional<Bytes>{};
  if (account == nullptr)
    return std::unexpected(
        ferrule::ferrobase::support::GeneralError::msg("pkmsg requires <device-identity> but no ADV account is present"));
  const std::string encoded = account->SerializeAsString();
  return std::optional<Bytes>(Bytes(encoded.begin(), encoded.end()));
}

}  // namespace ferrule::ferrobase::messages
