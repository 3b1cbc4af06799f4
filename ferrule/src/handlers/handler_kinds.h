// handler_kinds.h - the small enumerations and records that the stanza
// handlers' log lines print by name: the outcome of a call update, the kind
// of a device notification, the kind of a chat state and where it came
// from.
#ifndef FERRULE_SRC_HANDLERS_HANDLER_KINDS_H
#define FERRULE_SRC_HANDLERS_HANDLER_KINDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::handlers {

/// What the call handler did with a call update.
enum class CallUpdateOutcome : std::uint8_t {
  Applied,
  Stale,
  UnknownCall,
  IdentityMismatch,
  InvalidSnapshot
};
/// What a device notification changes.
enum class DeviceChangeKind : std::uint8_t { Add, Remove, Update };
/// The state a chat-state stanza announces.
enum class ChatStateKind : std::uint8_t { Typing, RecordingAudio, Idle };

/// The debug names (the enumerators' names).
[[nodiscard]] std::string_view debug_name(CallUpdateOutcome outcome);
[[nodiscard]] std::string_view debug_name(DeviceChangeKind kind);
[[nodiscard]] std::string_view debug_name(ChatStateKind kind);
/// The display name of a chat state: "composing", "recording", "paused".
[[nodiscard]] std::string_view display_name(ChatStateKind kind);

/// Where a chat state came from: a user in a one-to-one chat, or a
/// participant of a group.
struct ChatstateSource {
  struct User {
    ferrobase::binary::Jid from;
  };
  struct Group {
    ferrobase::binary::Jid from;
    ferrobase::binary::Jid participant;
  };
  std::variant<User, Group> source;

  /// `User { from: Jid { .. } }` or `Group { from: Jid { .. }, participant: Jid { .. } }`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
};

}  // namespace ferrule::handlers

#endif  // FERRULE_SRC_HANDLERS_HANDLER_KINDS_H
