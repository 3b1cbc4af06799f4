// send_error.h - why sending one message failed, and its payload types:
// no recipient device got the message, or the server rejected the
// account's primary device. Variants that print an inner error's text
// alone still report that error as their cause, so two errors that read
// the same are told apart by their cause.
#ifndef FERRULE_SRC_REQUEST_SEND_ERROR_H
#define FERRULE_SRC_REQUEST_SEND_ERROR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/src/request/client_error.h"

namespace ferrule::request {

/// Why no recipient device received the message.
class RecipientDeviceError {
 public:
  /// Encryption was attempted for `attempted` devices and failed for all.
  [[nodiscard]] static RecipientDeviceError encryption_failed(std::size_t attempted, GeneralError source);
  /// No device could be resolved for the recipient.
  [[nodiscard]] static RecipientDeviceError unresolved() { return RecipientDeviceError(); }

  [[nodiscard]] bool is_unresolved() const noexcept { return !source_.has_value(); }
  [[nodiscard]] std::size_t attempted() const noexcept { return attempted_; }

  /// "encryption failed for all 3 recipient device(s)" or
  /// "no device resolved for the recipient".
  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// EncryptionFailed: the source's head; Unresolved: null.
  [[nodiscard]] const ErrorObject* cause() const noexcept { return source_ ? &source_->head() : nullptr; }

 private:
  RecipientDeviceError() = default;
  std::size_t attempted_ = 0;
  std::optional<GeneralError> source_;
};

/// The server rejected the account's primary device.
struct PrimaryDeviceRejected {
  std::uint16_t code = 0;
  /// "the server rejected the primary device with code 403".
  [[nodiscard]] std::string message() const;
  /// PrimaryDeviceRejected { code: 403 }.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  friend bool operator==(const PrimaryDeviceRejected&, const PrimaryDeviceRejected&) = default;
};

/// Handing out a group's sender key failed.
struct RequiredSenderKeyDistributionError {
  GeneralError source;
  /// The users named by the failed distribution.
  std::vector<std::string> stale_device_users;
  /// "required sender-key distribution failed".
  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  [[nodiscard]] const ErrorObject* cause() const noexcept { return &source.head(); }
};

/// The error of the client's message-send operations.
class SendError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t {
    Client,
    NotLoggedIn,
    Iq,
    InvalidRequest,
    NoRecipientDevice,
    PrimaryDeviceRejected,
    Internal,
  };

  [[nodiscard]] static SendError client(ClientError error);
  [[nodiscard]] static SendError not_logged_in() { return SendError(Kind::NotLoggedIn); }
  [[nodiscard]] static SendError iq(IqError error);
  /// `what` says what is wrong with the request.
  [[nodiscard]] static SendError invalid_request(std::string what);
  [[nodiscard]] static SendError no_recipient_device(RecipientDeviceError error);
  [[nodiscard]] static SendError primary_device_rejected(PrimaryDeviceRejected error);
  [[nodiscard]] static SendError internal(GeneralError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The wrapped error as type E when it is one, else null.
  template <class E>
  [[nodiscard]] const E* inner_as() const noexcept {
    return ferrule::ferrobase::support::error_as<E>(inner_.get());
  }
  /// InvalidRequest: what is wrong; else null.
  [[nodiscard]] const std::string* invalid_request_text() const noexcept {
    return kind_ == Kind::InvalidRequest ? &text_ : nullptr;
  }

  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// Client, Iq, NoRecipientDevice, PrimaryDeviceRejected: the wrapped
  /// error; Internal: the general error's head; otherwise null.
  [[nodiscard]] const ErrorObject* cause() const noexcept { return inner_.get(); }

 private:
  explicit SendError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  BoxedError inner_;
  std::string text_;
  std::optional<GeneralError> general_;
};

/// The variant name of `kind`.
[[nodiscard]] std::string_view kind_name(SendError::Kind kind) noexcept;

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_SEND_ERROR_H
