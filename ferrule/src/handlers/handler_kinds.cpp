#include "ferrule/src/handlers/handler_kinds.h"

#include <array>

#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::handlers {

std::string_view debug_name(CallUpdateOutcome outcome) {
  static constexpr std::array<std::string_view, 5> kNames = {"Applied", "Stale", "UnknownCall",
                                                             "IdentityMismatch", "InvalidSnapshot"};
  return kNames.at(static_cast<std::size_t>(outcome));
}

std::string_view debug_name(DeviceChangeKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"Add", "Remove", "Update"};
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view debug_name(ChatStateKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"Typing", "RecordingAudio", "Idle"};
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view display_name(ChatStateKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"composing", "recording", "paused"};
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string ChatstateSource::debug(bool pretty) const {
  using ferrobase::binary::debug_string;
  using ferrobase::support::DebugStruct;
  return std::visit(
      ferrobase::support::Overload{
          [&](const User& user) {
            return DebugStruct("User", pretty).field("from", debug_string(user.from, pretty)).finish();
          },
          [&](const Group& group) {
            return DebugStruct("Group", pretty)
                .field("from", debug_string(group.from, pretty))
                .field("participant", debug_string(group.participant, pretty))
                .finish();
          },
      },
      source);
}

}  // namespace ferrule::handlers
