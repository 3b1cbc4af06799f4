// client_error.h - the general error of the client's operations: not
// connected, not logged in, or a lower layer (socket, encrypted send, IQ
// request) failed. Its text names the layer and repeats the lower error's
// text; the lower error is also the cause.
#ifndef FERRULE_SRC_REQUEST_CLIENT_ERROR_H
#define FERRULE_SRC_REQUEST_CLIENT_ERROR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/src/request/iq_error.h"

namespace ferrule::request {

class ClientError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t { NotConnected, Socket, EncryptSend, NotLoggedIn, Iq, Internal };

  [[nodiscard]] static ClientError not_connected() { return ClientError(Kind::NotConnected); }
  /// The framed socket failed.
  [[nodiscard]] static ClientError socket(SocketError error);
  [[nodiscard]] static ClientError encrypt_send(EncryptSendError error);
  [[nodiscard]] static ClientError not_logged_in() { return ClientError(Kind::NotLoggedIn); }
  [[nodiscard]] static ClientError iq(IqError error);
  [[nodiscard]] static ClientError internal(GeneralError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// Socket: the socket's error; else null.
  [[nodiscard]] const SocketError* socket_error() const noexcept;
  /// EncryptSend: the pipeline's error; else null.
  [[nodiscard]] const EncryptSendError* encrypt_send_error() const noexcept;
  /// Iq: the request's error; else null.
  [[nodiscard]] const IqError* iq_error() const noexcept;
  /// Internal: the general error; else null.
  [[nodiscard]] const GeneralError* internal_error() const noexcept { return general_ ? &*general_ : nullptr; }

  /// "client is not connected", "socket error: ..", "IQ request failed: ..".
  [[nodiscard]] std::string message() const;
  /// The variant name and its field.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// The wrapped error (for Internal, the general error's head), or null.
  [[nodiscard]] const ErrorObject* cause() const noexcept { return inner_.get(); }
  /// The wrapped error as it is shared, or null.
  [[nodiscard]] const BoxedError& boxed_cause() const noexcept { return inner_; }

 private:
  explicit ClientError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  BoxedError inner_;
  std::optional<GeneralError> general_;
};

/// The variant name of `kind`.
[[nodiscard]] std::string_view kind_name(ClientError::Kind kind) noexcept;

/// The IQ error a failed send step of a request becomes: NotConnected,
/// Socket and EncryptSend map to the IQ variants of the same name (keeping
/// the inner error); every other client error is wrapped whole as
/// ClientState.
[[nodiscard]] IqError iq_error_from_send_failure(ClientError error);

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_CLIENT_ERROR_H
