// chat_state_stanza.h - the reader of a <chatstate> stanza: who is typing,
// recording or idle in which chat.
#ifndef FERRULE_FERROBASE_SRC_STANZA_CHAT_STATE_STANZA_H
#define FERRULE_FERROBASE_SRC_STANZA_CHAT_STATE_STANZA_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::stanza {

/// What the sender of a chat state is doing.
enum class ChatStateKind : std::uint8_t { Typing = 0, RecordingAudio = 1, Idle = 2 };

/// Why a chat-state stanza could not be read.
class ChatStateError {
 public:
  enum class Kind : std::uint8_t { WrongTag, SelfEcho, MissingFrom, InvalidJid };

  [[nodiscard]] static ChatStateError wrong_tag(std::string tag) { return {Kind::WrongTag, std::move(tag)}; }
  [[nodiscard]] static ChatStateError self_echo() { return {Kind::SelfEcho, {}}; }
  [[nodiscard]] static ChatStateError missing_from() { return {Kind::MissingFrom, {}}; }
  /// A JID attribute whose text is no JID (the reader itself treats an
  /// unreadable "from" as missing).
  [[nodiscard]] static ChatStateError invalid_jid(std::string text) { return {Kind::InvalidJid, std::move(text)}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// "expected <chatstate>, got <tag>", "self-echo chatstate (has 'to' but
  /// no 'from')", "missing required attribute 'from'" or "invalid JID: text".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ChatStateError&, const ChatStateError&) = default;

 private:
  ChatStateError(Kind kind, std::string tag) : kind_(kind), tag_(std::move(tag)) {}

  Kind kind_;
  std::string tag_;
};

/// A received chat state.
struct ChatStateStanza {
  binary::Jid from;
  std::optional<binary::Jid> participant;
  ChatStateKind state = ChatStateKind::Idle;

  /// Reads a <chatstate> node. The first child decides the state: a
  /// "composing" child is typing, or recording with media="audio"; any other
  /// child, or none, is idle. A node with a "to" JID but no "from" is this
  /// account's own echo. An unreadable "participant" is left absent.
  [[nodiscard]] static std::expected<ChatStateStanza, ChatStateError> parse(const binary::NodeRef& node);

  friend bool operator==(const ChatStateStanza&, const ChatStateStanza&) = default;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_CHAT_STATE_STANZA_H
