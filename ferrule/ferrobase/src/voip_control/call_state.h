// call_state.h - the state of one call as the call-control registry keeps
// it, its snapshot, and the count of the bytes it retains (which the
// registry's memory accounting adds up).
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_STATE_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_STATE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrule::ferrobase::voip_control {

/// One participant as the call state lists it.
struct CallStateParticipant {
  std::string jid;
  std::string state;  ///< "connected", "invited", ...
  std::optional<std::string> alternate_jid;
  std::optional<std::string> display_name;

  friend bool operator==(const CallStateParticipant&, const CallStateParticipant&) = default;
};

/// The state of one call: its identity texts, the invited and removed
/// addresses, the participants and the media the call carries.
struct CallState {
  std::string call_id;
  std::string creator;
  std::string group_jid;
  std::string link_token;
  std::vector<std::string> invited;
  std::vector<std::string> removed;
  std::vector<CallStateParticipant> participants;
  /// "audio", "video", ...; absent until the call says.
  std::optional<std::string> media;

  friend bool operator==(const CallState&, const CallState&) = default;

  /// The bytes the state holds on the heap: the allocated capacity of every
  /// text (texts short enough to live inside their string count 0), of the
  /// two text lists and of the participant list with the texts of each
  /// participant, optional ones counted only when present.
  [[nodiscard]] static std::uint64_t heap_bytes(const CallState& state) noexcept;
  /// heap_bytes plus the state's own size: what keeping it costs.
  [[nodiscard]] static std::uint64_t retained_bytes(const CallState& state) noexcept;
};

/// The bytes a string holds on the heap: its allocation (capacity and the
/// terminator) when the text does not fit inside the string, else 0.
[[nodiscard]] std::uint64_t text_heap_bytes(const std::string& text) noexcept;

/// A copy of a call's state handed out by the registry.
struct CallSnapshot {
  CallState state;

  /// The call's media text, when it has one.
  [[nodiscard]] const std::optional<std::string>& media() const noexcept { return state.media; }
};

}  // namespace ferrule::ferrobase::voip_control

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_STATE_H
