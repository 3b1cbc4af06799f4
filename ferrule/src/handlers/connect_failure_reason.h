// connect_failure_reason.h - why the server refused a login: the reason
// code of its failure stanza.
//
//   parse_connect_failure_reason("405")         -> ClientOutdated
//   parse_connect_failure_reason("499")         -> Unknown(499)
//   parse_connect_failure_reason("4294967295")  -> none (the handler then uses Unknown(0))
#ifndef FERRULE_SRC_HANDLERS_CONNECT_FAILURE_REASON_H
#define FERRULE_SRC_HANDLERS_CONNECT_FAILURE_REASON_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrule::handlers {

class ConnectFailureReason {
 public:
  /// The variants, in declaration order (406 is declared before 405).
  enum class Kind : std::uint8_t {
    Generic,              ///< 400
    LoggedOut,            ///< 401
    TempBanned,           ///< 402
    AccountLocked,        ///< 403
    UnknownLogout,        ///< 406
    ClientOutdated,       ///< 405
    BadUserAgent,         ///< 409
    CatExpired,           ///< 413
    CatInvalid,           ///< 414
    NotFound,             ///< 415
    ClientUnknown,        ///< 418
    InternalServerError,  ///< 500
    Experimental,         ///< 501
    ServiceUnavailable,   ///< 503
    Unknown,              ///< any other code, carried
  };

  /// The reason of `code`: a listed code gives its variant, any other Unknown.
  [[nodiscard]] static ConnectFailureReason from_code(std::int32_t code);

  [[nodiscard]] Kind kind() const { return kind_; }
  /// The reason code (Unknown's own code).
  [[nodiscard]] std::int32_t code() const { return code_; }
  /// The variant name, `Unknown(499)` for Unknown.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ConnectFailureReason&, const ConnectFailureReason&) = default;

 private:
  ConnectFailureReason(Kind kind, std::int32_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::int32_t code_;
};

/// The reason named by a failure stanza's "reason" attribute: an unsigned
/// decimal number (digits only) below 2^31. A missing, unreadable or larger
/// value selects none.
[[nodiscard]] std::optional<ConnectFailureReason> parse_connect_failure_reason(std::optional<std::string_view> reason);

/// The variant name of `kind`.
[[nodiscard]] std::string_view debug_name(ConnectFailureReason::Kind kind);

}  // namespace ferrule::handlers

#endif  // FERRULE_SRC_HANDLERS_CONNECT_FAILURE_REASON_H
