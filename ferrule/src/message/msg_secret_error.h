// msg_secret_error.h - the failure of opening or sealing an add-on message
// (edits of events and messages, poll edits and added options, reactions,
// comments) with its message's secret, and the kinds of such add-ons.
//
// The error has no display text of its own: the message-secret code logs
// its debug form, e.g. `InvalidIvLength { expected: 12, got: 16 }`, and
// message() returns that same form.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_ERROR_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_ERROR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::message {

class MsgSecretError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t {
    InvalidSecretLength,  ///< expected, got
    InvalidIvLength,      ///< expected, got
    PayloadTooShort,      ///< need, got
    KeyDerivation,        ///< text: what the key derivation reported
    AuthenticationFailed,
  };

  [[nodiscard]] static MsgSecretError invalid_secret_length(std::size_t expected, std::size_t got);
  [[nodiscard]] static MsgSecretError invalid_iv_length(std::size_t expected, std::size_t got);
  [[nodiscard]] static MsgSecretError payload_too_short(std::size_t need, std::size_t got);
  [[nodiscard]] static MsgSecretError key_derivation(std::string text);
  [[nodiscard]] static MsgSecretError authentication_failed() {
    return MsgSecretError(Kind::AuthenticationFailed);
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  /// The first count: `expected`, or `need` for PayloadTooShort.
  [[nodiscard]] std::size_t first() const { return first_; }
  [[nodiscard]] std::size_t got() const { return got_; }
  [[nodiscard]] const std::string& text() const { return text_; }

  /// `InvalidSecretLength { expected: 32, got: 31 }`,
  /// `PayloadTooShort { need: 16, got: 3 }`, `KeyDerivation("..")`,
  /// `AuthenticationFailed`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The debug form (the type has no text of its own).
  [[nodiscard]] std::string message() const { return debug(); }

  friend bool operator==(const MsgSecretError&, const MsgSecretError&) = default;

 private:
  explicit MsgSecretError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::size_t first_ = 0;
  std::size_t got_ = 0;
  std::string text_;
};

/// The kinds of add-on message that are encrypted with their message's
/// secret; the message-secret code knows them as msg_secret::AddonKind.
enum class SecretEncryptedKind : std::uint8_t {
  EventEdit,
  MessageEdit,
  PollEdit,
  PollAddOption,
  EncReaction,
  EncComment,
};

/// The debug name (`EventEdit`, ...).
[[nodiscard]] std::string_view debug_name(SecretEncryptedKind kind);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_ERROR_H
