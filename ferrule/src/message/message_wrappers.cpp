#include "ferrule/src/message/message_wrappers.h"

#include <array>
#include <limits>
#include <utility>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/bot_jid.h"
#include "ferrule/src/message/content_order.h"
#include "ferrule/src/message/context_stripper.h"

namespace ferrule::message {
namespace {

using ferroschema::ContextInfo;
using ferroschema::Message;
using ferroschema::WrappedMessage;

/// A wrapper field of Message that holds another Message.
struct WrapperField {
  bool (Message::*has)() const;
  const WrappedMessage& (Message::*get)() const;
};

/// The wrappers unwrap_inner steps through after the device-sent one, in
/// their fixed order.
constexpr std::array<WrapperField, 6> kUnwrapOrder = {{
    {&Message::has_ephemeral_message, &Message::ephemeral_message},
    {&Message::has_view_once_message, &Message::view_once_message},
    {&Message::has_view_once_message_v2, &Message::view_once_message_v2},
    {&Message::has_view_once_message_v2_extension, &Message::view_once_message_v2_extension},
    {&Message::has_document_with_caption_message, &Message::document_with_caption_message},
    {&Message::has_edited_message, &Message::edited_message},
}};

/// The message inside `wrapper` of `msg`, or null.
const Message* inner_of(const Message& msg, const WrapperField& wrapper) noexcept {
  if (!(msg.*wrapper.has)()) return nullptr;
  const WrappedMessage& wrapped = (msg.*wrapper.get)();
  return wrapped.has_message() ? &wrapped.message() : nullptr;
}

const Message* device_sent_inner(const Message& msg) noexcept {
  if (!msg.has_device_sent_message() || !msg.device_sent_message().has_message()) return nullptr;
  return &msg.device_sent_message().message();
}

bool has_view_once_wrapper(const Message& msg) noexcept {
  return msg.has_view_once_message() || msg.has_view_once_message_v2() || msg.has_view_once_message_v2_extension();
}

bool content_marked_view_once(const Message& msg) noexcept {
  if (msg.has_image_message() && msg.image_message().view_once()) return true;
  if (msg.has_video_message() && msg.video_message().view_once()) return true;
  if (msg.has_audio_message() && msg.audio_message().view_once()) return true;
  return msg.has_extended_text_message() && msg.extended_text_message().view_once();
}

/// Turns a conversation-only message into an extended text with the same
/// text and returns its (new, empty) context info.
ContextInfo& conversation_to_extended_text(Message& msg) {
  auto* extended = msg.mutable_extended_text_message();
  extended->set_text(std::move(*msg.mutable_conversation()));
  msg.clear_conversation();
  return *extended->mutable_context_info();
}

/// The context info a writer changes: the first present content
/// sub-message's, or a converted conversation's; null with neither.
ContextInfo* writable_context(Message& msg) {
  if (const auto kind = first_content(msg)) return &mutable_context_of(msg, *kind);
  if (msg.has_conversation()) return &conversation_to_extended_text(msg);
  return nullptr;
}

/// The forwarding score after one more forward: the old score plus the old
/// mark (1 when it said forwarded), counted exactly below 5, else 127.
std::uint32_t next_forwarding_score(const ContextInfo& context) {
  constexpr std::uint32_t kExactBelow = 5;
  constexpr std::uint32_t kFrequentlyForwarded = 127;
  std::uint32_t score = context.has_forwarding_score() ? context.forwarding_score() : 0;
  if (context.has_is_forwarded() && context.is_forwarded() && score < std::numeric_limits<std::uint32_t>::max()) {
    ++score;
  }
  return score < kExactBelow ? score : kFrequentlyForwarded;
}

}  // namespace

const Message& unwrap_inner(const Message& msg) noexcept {
  const Message* current = &msg;
  if (const Message* inner = device_sent_inner(*current)) current = inner;
  for (const auto& wrapper : kUnwrapOrder) {
    if (const Message* inner = inner_of(*current, wrapper)) current = inner;
  }
  return *current;
}

std::optional<std::string> message_text(const Message& msg) {
  const Message& inner = unwrap_inner(msg);
  if (inner.has_conversation() && !inner.conversation().empty()) return inner.conversation();
  if (inner.has_extended_text_message() && inner.extended_text_message().has_text()) {
    return inner.extended_text_message().text();
  }
  return std::nullopt;
}

bool is_view_once(const Message& msg) noexcept {
  // Each step enters a strictly smaller sub-message, so the walk ends.
  const Message* current = &msg;
  while (current != nullptr) {
    if (has_view_once_wrapper(*current)) return true;
    const Message* next = device_sent_inner(*current);
    if (next == nullptr) next = inner_of(*current, kUnwrapOrder[0]);
    current = next;
  }
  return content_marked_view_once(unwrap_inner(msg));
}

bool is_forwarded(const Message& msg) noexcept {
  const ContextInfo* context = first_context_info(unwrap_inner(msg));
  return context != nullptr && context->is_forwarded();
}

std::optional<std::uint32_t> ephemeral_expiration(const Message& msg) noexcept {
  for (const ContentKind kind : content_order()) {
    const ContextInfo* context = context_of(msg, kind);
    if (context != nullptr && context->expiration() != 0) return context->expiration();
  }
  return std::nullopt;
}

bool mentions_bot(const Message& msg) {
  const ContextInfo* context = first_context_info(unwrap_inner(msg));
  if (context == nullptr) return false;
  for (const auto& mention : context->mentioned_jid()) {
    if (is_bot_jid_text(mention)) return true;
  }
  return false;
}

bool set_ephemeral_expiration(Message& msg, std::uint32_t seconds) {
  if (seconds == 0) return false;
  ContextInfo* context = writable_context(msg);
  if (context == nullptr) return false;
  context->set_expiration(seconds);
  return true;
}

bool set_context_info(Message& msg, ContextInfo context) {
  ContextInfo* target = writable_context(msg);
  if (target == nullptr) return false;
  *target = std::move(context);
  return true;
}

Message forward_copy(const Message& msg) {
  Message copy = msg;
  strip_context(copy, StripMode::Forwarding);
  copy.clear_message_context_info();
  ContextInfo* context = writable_context(copy);
  if (context == nullptr) return copy;
  context->set_forwarding_score(next_forwarding_score(*context));
  context->set_is_forwarded(true);
  return copy;
}

std::unique_ptr<Message> stripped_clone(const Message& msg) {
  auto copy = std::make_unique<Message>(msg);
  strip_context(*copy, StripMode::KeepBotQuotes);
  return copy;
}

}  // namespace ferrule::message
