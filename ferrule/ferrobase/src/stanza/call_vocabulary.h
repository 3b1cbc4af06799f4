// call_vocabulary.h - the action tags of call stanzas and the call state
// read from a call element's numeric "state" attribute.
#ifndef FERRULE_FERROBASE_SRC_STANZA_CALL_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_STANZA_CALL_VOCABULARY_H

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// The tag of the action child of a call stanza (closed).
enum class CallActionTag : std::uint8_t {
  Offer,
  OfferNotice,
  PreAccept,
  Accept,
  Reject,
  Terminate,
  Transport,
  RelayLatency,
  Video,
  GroupUpdate,
  EncRekey,
  WaitingRoomUpdate,
  UserAction,
  ScreenShare,
};

template <>
struct VocabularyTable<CallActionTag> {
  static constexpr std::string_view kTypeName = "CallActionTag";
  static constexpr std::array<std::string_view, 14> kTexts = {
      "offer",     "offer_notice",        "preaccept",    "accept",       "reject",
      "terminate", "transport",           "relaylatency", "video",        "group_update",
      "enc_rekey", "waiting_room_update", "user_action",  "screen_share",
  };
};
static_assert(to_text(CallActionTag::ScreenShare) == "screen_share" &&
              ordinal(CallActionTag::ScreenShare) + 1 == VocabularyTable<CallActionTag>::kTexts.size());

namespace call {

/// The ordinal of a call state, 0 to kCatchAllState.
using CallState = std::uint8_t;

/// The state of code 20.
inline constexpr CallState kCode20State = 12;
/// The state of every code without a state of its own (12 to 19, above 20).
inline constexpr CallState kCatchAllState = 13;

/// The action named by a call action child's tag, or the error
/// "unknown CallActionTag: <tag>".
[[nodiscard]] std::expected<CallActionTag, VocabularyError> action_from_tag(std::string_view tag);

/// The state of a call element's "state" code: 0 to 11 keep their number,
/// 20 is kCode20State, anything else kCatchAllState.
[[nodiscard]] constexpr CallState state_from_code(std::uint32_t code) noexcept {
  constexpr std::uint32_t kLastNumberedCode = 11;
  constexpr std::uint32_t kCode20 = 20;
  if (code <= kLastNumberedCode) return static_cast<CallState>(code);
  if (code == kCode20) return kCode20State;
  return kCatchAllState;
}

}  // namespace call

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_CALL_VOCABULARY_H
