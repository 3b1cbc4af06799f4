// context_stripper.h - removes the conversation context (mentions, quote,
// quoted sender and chat) from a message before it leaves its conversation,
// as a forward or as a copy kept apart from the chat.
#ifndef FERRULE_SRC_MESSAGE_CONTEXT_STRIPPER_H
#define FERRULE_SRC_MESSAGE_CONTEXT_STRIPPER_H

#include <cstdint>

namespace ferrule::ferroschema {
class ContextInfo;
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

/// What happens to the quote of a context info.
enum class StripMode : std::uint8_t {
  /// Every quote goes (a forward carries no quote).
  Forwarding,
  /// A quote of a bot's message stays (its answer needs it); others go.
  KeepBotQuotes,
};

/// Strips one context info: both mention lists are emptied; then, unless
/// the mode keeps bot quotes and the quoted participant is a bot, the quoted
/// message, its stanza id, its participant and the remote chat are removed.
void strip_context_info(ferroschema::ContextInfo& context, StripMode mode);

/// Strips every context info of `msg`: those of its content sub-messages,
/// of the contents of every message it wraps, at any depth, and of nested
/// entries such as a contact list's contacts. A quoted message that is kept
/// is left as it is. Walks the message with an explicit work list, so a deep
/// chain of wrappers costs heap in proportion to the message, not stack.
void strip_context(ferroschema::Message& msg, StripMode mode);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_CONTEXT_STRIPPER_H
