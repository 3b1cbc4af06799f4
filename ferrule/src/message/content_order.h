// content_order.h - where the content of an end-to-end message is and where
// its context info is.
//
// A Message holds at most a few of its many optional sub-messages; the
// content sits in one of the content sub-messages below, each with its own
// ContextInfo (quote, mentions, forwarding, disappearing timer). Every helper
// that looks for "the" content or "the" context info walks this one fixed
// order, so that they all agree on which sub-message answers.
#ifndef FERRULE_SRC_MESSAGE_CONTENT_ORDER_H
#define FERRULE_SRC_MESSAGE_CONTENT_ORDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrule::ferroschema {
class ContextInfo;
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

/// The content sub-messages that carry a context info, in the order in which
/// the helpers look for them (the first present one is the content).
enum class ContentKind : std::uint8_t {
  ExtendedText,
  Image,
  Video,
  Ptv,
  Audio,
  Document,
  Sticker,
  Location,
  LiveLocation,
  Contact,
  ContactsArray,
  Buttons,
  ButtonsResponse,
  List,
  ListResponse,
  Template,
  TemplateButtonReply,
  Interactive,
  InteractiveResponse,
  PollCreation,
  PollCreationV2,
  PollCreationV3,
  Product,
  Order,
  GroupInvite,
  Event,
  StickerPack,
  NewsletterAdminInvite,
};

inline constexpr std::size_t kContentKindCount = 28;

/// Every kind, in the lookup order.
[[nodiscard]] const std::array<ContentKind, kContentKindCount>& content_order() noexcept;

/// The schema field name of the kind's sub-message ("extended_text_message").
[[nodiscard]] std::string_view field_name(ContentKind kind) noexcept;

/// Whether `msg` holds the kind's sub-message (on its own fields).
[[nodiscard]] bool has_content(const ferroschema::Message& msg, ContentKind kind) noexcept;

/// The first kind (by the order) whose sub-message `msg` holds; none when it
/// holds none of them.
[[nodiscard]] std::optional<ContentKind> first_content(const ferroschema::Message& msg) noexcept;

/// The context info of the kind's sub-message; null when the sub-message or
/// its context info is absent.
[[nodiscard]] const ferroschema::ContextInfo* context_of(const ferroschema::Message& msg, ContentKind kind) noexcept;

/// The context info of the kind's sub-message, creating the sub-message and
/// an empty context info when they are absent. Lives as long as `msg` keeps
/// that sub-message.
[[nodiscard]] ferroschema::ContextInfo& mutable_context_of(ferroschema::Message& msg, ContentKind kind);

/// The context info of the first present content sub-message (by the order)
/// that has one; null when none has.
[[nodiscard]] const ferroschema::ContextInfo* first_context_info(const ferroschema::Message& msg) noexcept;

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_CONTENT_ORDER_H
