// failure_stanza.h - the fields of the <failure> stanza with which the
// server refuses a login.
//
//   const auto failure = parse_failure(stanza);
//   if (failure.reason.kind() == ConnectFailureReason::Kind::ClientOutdated) ...
#ifndef FERRULE_SRC_HANDLERS_LOGIN_FAILURE_STANZA_H
#define FERRULE_SRC_HANDLERS_LOGIN_FAILURE_STANZA_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/handlers/connect_failure_reason.h"

namespace ferrule::handlers::login {

/// The header and subtext a logout shows the user.
struct LogoutMessage {
  std::optional<std::string> header;
  std::optional<std::string> subtext;
};

/// A parsed <failure> stanza. Every field is optional on the wire.
struct FailureStanza {
  /// The "reason" attribute; Unknown with code 0 when it is absent or not a
  /// number below 2^31, Unknown with the code when the code is not listed.
  ConnectFailureReason reason = ConnectFailureReason::from_code(0);
  std::optional<std::string> location;
  /// The "code" attribute, only when it is a number below 2^31.
  std::optional<std::int32_t> code;
  /// The "expire" attribute in seconds.
  std::optional<std::uint64_t> expire;
  std::optional<std::string> message;
  std::optional<std::string> url;
  std::optional<std::string> logout_message_header;
  std::optional<std::string> logout_message_subtext;
  std::optional<std::string> logout_message_locale;

  /// The record kind of this failure: the reason's index (0..14).
  [[nodiscard]] std::uint32_t reason_index() const noexcept { return static_cast<std::uint32_t>(reason.kind()); }
  /// The raw reason code (0 when the stanza carried none).
  [[nodiscard]] std::uint32_t reason_code() const noexcept { return static_cast<std::uint32_t>(reason.code()); }
};

/// Reads `stanza`'s attributes; never fails (unreadable numbers are absent).
[[nodiscard]] FailureStanza parse_failure(const ferrule::ferrobase::binary::Node& stanza);

/// The logout message of `failure`: none when neither the header nor the
/// subtext is present.
[[nodiscard]] std::optional<LogoutMessage> logout_message(const FailureStanza& failure);

/// The ban reason index of a temporary ban's code: 101..106 give 0, 1, 2,
/// 3, 5, 4; any other code gives 5.
[[nodiscard]] std::uint8_t ban_reason_index(std::int32_t code) noexcept;

}  // namespace ferrule::handlers::login

#endif  // FERRULE_SRC_HANDLERS_LOGIN_FAILURE_STANZA_H
