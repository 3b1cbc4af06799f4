#include "ferrule/src/message/content_order.h"

#include <cstddef>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {
namespace {

using ferroschema::ContextInfo;
using ferroschema::Message;

/// How to reach one kind's sub-message and its context info.
struct ContentAccess {
  ContentKind kind;
  std::string_view field;
  bool (*has)(const Message&);
  const ContextInfo* (*context)(const Message&);
  ContextInfo& (*mutable_context)(Message&);
};

template <auto Has, auto Get, auto Mutable>
constexpr ContentAccess access(ContentKind kind, std::string_view field) {
  return ContentAccess{
      kind,
      field,
      [](const Message& msg) { return (msg.*Has)(); },
      [](const Message& msg) -> const ContextInfo* {
        if (!(msg.*Has)()) return nullptr;
        const auto& sub = (msg.*Get)();
        return sub.has_context_info() ? &sub.context_info() : nullptr;
      },
      [](Message& msg) -> ContextInfo& { return *(msg.*Mutable)()->mutable_context_info(); },
  };
}

// One row per kind: the kind, then the schema field it reads.
#define ORVO_CONTENT_ROW(kind, field) \
  access<&Message::has_##field, &Message::field, &Message::mutable_##field>(ContentKind::kind, #field)

constexpr std::array<ContentAccess, kContentKindCount> kRows = {{
    ORVO_CONTENT_ROW(ExtendedText, extended_text_message),
    ORVO_CONTENT_ROW(Image, image_message),
    ORVO_CONTENT_ROW(Video, video_message),
    ORVO_CONTENT_ROW(Ptv, ptv_message),
    ORVO_CONTENT_ROW(Audio, audio_message),
    ORVO_CONTENT_ROW(Document, document_message),
    ORVO_CONTENT_ROW(Sticker, sticker_message),
    ORVO_CONTENT_ROW(Location, location_message),
    ORVO_CONTENT_ROW(LiveLocation, live_location_message),
    ORVO_CONTENT_ROW(Contact, contact_message),
    ORVO_CONTENT_ROW(ContactsArray, contacts_array_message),
    ORVO_CONTENT_ROW(Buttons, buttons_message),
    ORVO_CONTENT_ROW(ButtonsResponse, buttons_response_message),
    ORVO_CONTENT_ROW(List, list_message),
    ORVO_CONTENT_ROW(ListResponse, list_response_message),
    ORVO_CONTENT_ROW(Template, template_message),
    ORVO_CONTENT_ROW(TemplateButtonReply, template_button_reply_message),
    ORVO_CONTENT_ROW(Interactive, interactive_message),
    ORVO_CONTENT_ROW(InteractiveResponse, interactive_response_message),
    ORVO_CONTENT_ROW(PollCreation, poll_creation_message),
    ORVO_CONTENT_ROW(PollCreationV2, poll_creation_message_v2),
    ORVO_CONTENT_ROW(PollCreationV3, poll_creation_message_v3),
    ORVO_CONTENT_ROW(Product, product_message),
    ORVO_CONTENT_ROW(Order, order_message),
    ORVO_CONTENT_ROW(GroupInvite, group_invite_message),
    ORVO_CONTENT_ROW(Event, event_message),
    ORVO_CONTENT_ROW(StickerPack, sticker_pack_message),
    ORVO_CONTENT_ROW(NewsletterAdminInvite, newsletter_admin_invite_message),
}};

#undef ORVO_CONTENT_ROW

constexpr bool rows_follow_kinds() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_kinds(), "the rows are indexed by ContentKind");

constexpr std::array<ContentKind, kContentKindCount> kOrder = [] {
  std::array<ContentKind, kContentKindCount> order{};
  for (std::size_t i = 0; i < kRows.size(); ++i) order[i] = kRows[i].kind;
  return order;
}();

const ContentAccess& row(ContentKind kind) noexcept { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

const std::array<ContentKind, kContentKindCount>& content_order() noexcept { return kOrder; }

std::string_view field_name(ContentKind kind) noexcept { return row(kind).field; }

bool has_content(const Message& msg, ContentKind kind) noexcept { return row(kind).has(msg); }

std::optional<ContentKind> first_content(const Message& msg) noexcept {
  for (const auto& entry : kRows) {
    if (entry.has(msg)) return entry.kind;
  }
  return std::nullopt;
}

const ContextInfo* context_of(const Message& msg, ContentKind kind) noexcept { return row(kind).context(msg); }

ContextInfo& mutable_context_of(Message& msg, ContentKind kind) { return row(kind).mutable_context(msg); }

const ContextInfo* first_context_info(const Message& msg) noexcept {
  for (const auto& entry : kRows) {
    if (const auto* context = entry.context(msg)) return context;
  }
  return nullptr;
}

}  // namespace ferrule::message
