// privacy_token_kind.h - which privacy token a send attaches to a message:
// the trusted-contact token, the contact-sync token, or none. The send
// path's log lines print it by name.
#ifndef FERRULE_SRC_SEND_PRIVACY_TOKEN_KIND_H
#define FERRULE_SRC_SEND_PRIVACY_TOKEN_KIND_H

#include <cstdint>
#include <string_view>

namespace ferrule::send {

enum class PrivacyTokenKind : std::uint8_t { TcToken, CsToken, None };

/// "TcToken", "CsToken" or "None".
[[nodiscard]] std::string_view debug_name(PrivacyTokenKind kind);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_PRIVACY_TOKEN_KIND_H
