// message_failure_reason.h - why the client could not process an incoming
// message stanza: the reason a negative acknowledgement carries as its
// numeric error code.
//
//   MessageFailureReason(MessageFailureReason::Kind::InvalidProtobuf).code() -> 491
//   MessageFailureReason::unknown(404).debug()                               -> "Unknown(404)"
#ifndef FERRULE_SRC_MESSAGE_MESSAGE_FAILURE_REASON_H
#define FERRULE_SRC_MESSAGE_MESSAGE_FAILURE_REASON_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::message {

class MessageFailureReason {
 public:
  /// The variants, in declaration order; Unknown carries its own code.
  enum class Kind : std::uint8_t {
    UnsupportedMessage,
    StaleGroupAddressingMode,
    NewChatMessagesCapped,
    ParsingError,
    UnrecognizedStanza,
    UnrecognizedStanzaClass,
    UnrecognizedStanzaType,
    InvalidProtobuf,
    InvalidHostedCompanionStanza,
    MissingMessageSecret,
    SignalErrorOldCounter,
    MessageDeletedOnPeer,
    UnhandledError,
    UnsupportedAdminRevoke,
    UnsupportedLIDGroup,
    DBOperationFailed,
    Unknown,
  };

  /// A reason with a fixed code; use unknown() for Unknown.
  constexpr explicit MessageFailureReason(Kind kind) : kind_(kind) {}
  /// Unknown carrying `code`.
  [[nodiscard]] static constexpr MessageFailureReason unknown(std::int32_t code) {
    MessageFailureReason reason(Kind::Unknown);
    reason.code_ = code;
    return reason;
  }

  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  /// The code of the negative acknowledgement: fixed per reason, Unknown's
  /// own code unchanged.
  [[nodiscard]] std::int32_t code() const;
  /// The variant name, `Unknown(404)` for Unknown.
  [[nodiscard]] std::string debug() const;

  friend constexpr bool operator==(const MessageFailureReason&, const MessageFailureReason&) = default;

 private:
  Kind kind_;
  std::int32_t code_ = 0;
};

/// The variant name of `kind`.
[[nodiscard]] std::string_view debug_name(MessageFailureReason::Kind kind);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_MESSAGE_FAILURE_REASON_H
