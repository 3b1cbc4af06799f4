// message_wrappers.h - one fixed answer to where a message's content is.
//
// Some sub-messages of an end-to-end Message wrap another Message (a copy
// sent to the own devices, a disappearing message, a view-once message, a
// document with caption, an edit). The readers below unwrap in one fixed
// order and then look for the content in the fixed order of content_order.h;
// the writers change the message's own fields without unwrapping.
//
//   const Message& inner = unwrap_inner(msg);
//   if (is_view_once(msg)) ...
//   set_ephemeral_expiration(outgoing, 604800);
//
// Every walk here is a bounded loop over the message's own nesting; nothing
// recurses, so a long chain of wrappers from the network cannot exhaust the
// stack.
#ifndef FERRULE_SRC_MESSAGE_MESSAGE_WRAPPERS_H
#define FERRULE_SRC_MESSAGE_MESSAGE_WRAPPERS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferrule::ferroschema {
class ContextInfo;
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

// [SECTION] readers: they change nothing

/// The innermost message: steps into the device-sent wrapper's message, then
/// into the ephemeral, view-once, view-once v2, view-once v2 extension,
/// document-with-caption and edited wrappers' messages, each at most once
/// and only in that order (a wrapper met again deeper, or one earlier in the
/// order than the last one entered, is not followed). Borrowed from `msg`.
[[nodiscard]] const ferroschema::Message& unwrap_inner(const ferroschema::Message& msg) noexcept;

/// After unwrapping: the conversation text when present and not empty, else
/// the extended text's text when it has one (even an empty one), else none.
[[nodiscard]] std::optional<std::string> message_text(const ferroschema::Message& msg);

/// True when a view-once wrapper is met on the way through device-sent and
/// ephemeral wrappers, or when the unwrapped message's image, video, audio or
/// extended text is marked view-once.
[[nodiscard]] bool is_view_once(const ferroschema::Message& msg) noexcept;

/// After unwrapping: the "is forwarded" mark of the first content
/// sub-message (by the content order) that has a context info; false when
/// none has one or the mark is absent.
[[nodiscard]] bool is_forwarded(const ferroschema::Message& msg) noexcept;

/// On the message's own fields (no unwrapping): the first non-zero
/// disappearing timer, in seconds, among the content sub-messages' context
/// infos (by the content order); none when there is none.
[[nodiscard]] std::optional<std::uint32_t> ephemeral_expiration(const ferroschema::Message& msg) noexcept;

/// After unwrapping: whether the mentions of the first content sub-message
/// that has a context info name a bot (bot_jid.h). Mention texts that are not
/// JIDs are skipped.
[[nodiscard]] bool mentions_bot(const ferroschema::Message& msg);

// [SECTION] writers: on the message's own fields; true when something was set

/// Sets the disappearing timer of the first present content sub-message,
/// creating its context info when absent. A message that is only a
/// conversation text becomes an extended text with that text. Seconds 0, or
/// a message with neither content nor conversation, sets nothing: false.
bool set_ephemeral_expiration(ferroschema::Message& msg, std::uint32_t seconds);

/// Gives the first present content sub-message `context` as its context
/// info (replacing the old one); a conversation-only message becomes an
/// extended text carrying it. With neither, `context` is dropped: false.
bool set_context_info(ferroschema::Message& msg, ferroschema::ContextInfo context);

// [SECTION] copies

/// The copy to send as a forward: every context stripped for forwarding,
/// the message context info removed, and the content's forwarding score
/// raised (below 5 it counts on, from 5 it is 127) and marked forwarded. A
/// conversation-only message becomes an extended text so it can carry that.
[[nodiscard]] ferroschema::Message forward_copy(const ferroschema::Message& msg);

/// A copy on the heap with its context stripped, keeping quotes of bots'
/// messages.
[[nodiscard]] std::unique_ptr<ferroschema::Message> stripped_clone(const ferroschema::Message& msg);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_MESSAGE_WRAPPERS_H
