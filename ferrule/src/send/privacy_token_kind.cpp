#include "ferrule/src/send/privacy_token_kind.h"

#include <array>

namespace ferrule::send {

std::string_view debug_name(PrivacyTokenKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"TcToken", "CsToken", "None"};
  return kNames.at(static_cast<std::size_t>(kind));
}

}  // namespace ferrule::send
