#include "ferrule/ferrobase/src/history_sync/decoded_message_rules.h"

#include <array>
#include <cstdint>
#include <utility>

#include "ferrule/ferroschema/proto/common.pb.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferrobase/src/history_sync/message_summary.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferrobase::history_sync {

namespace {

using ferroschema::Message;

// Contents whose context info can mark a message forwarded: the message
// field and the field of the context info inside the content.
constexpr std::array<std::pair<int, int>, 27> kForwardable{{
    {3, 17},  {4, 17},  {5, 17},  {6, 17},  {7, 17},  {8, 17},  {9, 17},  {13, 17}, {18, 17},
    {25, 3},  {26, 17}, {28, 7},  {29, 3},  {30, 17}, {36, 8},  {38, 17}, {39, 4},  {42, 8},
    {43, 3},  {45, 15}, {48, 15}, {49, 5},  {60, 5},  {64, 5},  {75, 1},  {78, 6},  {86, 11},
}};
constexpr int kIsForwarded = 22;

// The inner message of the first wrapper present with one, in the order
// device-sent, ephemeral, view-once (two versions), document with caption,
// edited; null when there is none.
const Message* unwrap_once(const Message& message) {
  if (message.has_device_sent_message() && message.device_sent_message().has_message()) {
    return &message.device_sent_message().message();
  }
  for (const auto* wrapper : {&message.ephemeral_message(), &message.view_once_message(),
                              &message.view_once_message_v2(), &message.document_with_caption_message(),
                              &message.edited_message()}) {
    if (wrapper->has_message()) return &wrapper->message();
  }
  return nullptr;
}

// The innermost content, and whether the wrapper levels ran out first.
std::pair<const Message*, bool> innermost(const Message& message) {
  const Message* current = &message;
  for (int depth = 0; depth < kMaxWrapperDepth; ++depth) {
    const Message* inner = unwrap_once(*current);
    if (inner == nullptr) return {current, false};
    current = inner;
  }
  return {current, unwrap_once(*current) != nullptr};
}

bool context_has_bot_metadata(const Message& message) {
  return message.has_message_context_info() && message.message_context_info().has_bot_metadata();
}

// Whether content field `field` of `message` has a context info (at
// `context_field`) that says forwarded.
bool content_forwarded(const Message& message, int field, int context_field) {
  const auto* reflection = message.GetReflection();
  const auto* content_field = message.GetDescriptor()->FindFieldByNumber(field);
  if (content_field == nullptr || !reflection->HasField(message, content_field)) return false;
  const auto& content = reflection->GetMessage(message, content_field);
  const auto* context_descriptor = content.GetDescriptor()->FindFieldByNumber(context_field);
  if (context_descriptor == nullptr || !content.GetReflection()->HasField(content, context_descriptor)) return false;
  const auto& context = content.GetReflection()->GetMessage(content, context_descriptor);
  const auto* forwarded = context.GetDescriptor()->FindFieldByNumber(kIsForwarded);
  return forwarded != nullptr && context.GetReflection()->GetBool(context, forwarded);
}

bool valid_text(const std::string& text) { return support::is_valid_utf8(std::string_view(text)); }

ByteView bytes_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

MessageClass message_class(const Message& message) {
  const Message& inner = *innermost(message).first;
  const bool poll_or_event = inner.has_poll_creation_message() || inner.has_poll_creation_message_v2() ||
                             inner.has_poll_creation_message_v3() || inner.has_event_message();
  return poll_or_event ? MessageClass::PollOrEvent : MessageClass::Text;
}

bool has_bot_metadata(const Message& message) {
  return context_has_bot_metadata(message) || context_has_bot_metadata(*innermost(message).first);
}

bool skip_message_content(const Message& message) {
  const auto [inner, exhausted] = innermost(message);
  if (exhausted) return false;
  for (const auto& [field, context_field] : kForwardable) {
    if (content_forwarded(*inner, field, context_field)) return true;
  }
  return false;
}

std::optional<HistoryMessageInfo> summarize_decoded(const ferroschema::HistorySyncMessage& entry) {
  const auto& record = entry.message();
  if (!record.has_key() || !record.key().has_id()) return std::nullopt;
  const auto& key = record.key();
  if (!valid_text(key.id()) || (key.has_participant() && !valid_text(key.participant())) ||
      (record.has_participant() && !valid_text(record.participant()))) {
    return std::nullopt;
  }
  const Message* content = record.has_message() ? &record.message() : nullptr;
  if (content != nullptr && skip_message_content(*content)) return std::nullopt;
  ByteView secret;
  if (record.has_message_secret()) {
    secret = bytes_of(record.message_secret());
  } else if (content != nullptr && content->has_message_context_info() &&
             content->message_context_info().has_message_secret()) {
    secret = bytes_of(content->message_context_info().message_secret());
  } else {
    return std::nullopt;
  }
  HistoryMessageInfo info;
  if (record.has_message_timestamp()) info.timestamp = static_cast<std::int64_t>(record.message_timestamp());
  info.message_id = key.id();
  info.message_secret = secret;
  if (key.has_participant()) info.key_participant = key.participant();
  if (record.has_participant()) info.participant = record.participant();
  info.from_me = key.from_me();
  if (content != nullptr) {
    info.message_class = message_class(*content);
    info.bot_flag = has_bot_metadata(*content);
  }
  return info;
}

}  // namespace ferrule::ferrobase::history_sync
