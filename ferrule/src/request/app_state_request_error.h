// app_state_request_error.h - why an app-state request (a patch or snapshot
// fetch, a key request) could not be made: no usable connection, a failure
// of the client underneath, or a request the caller got wrong.
//
//   return std::unexpected(AppStateRequestError::invalid_request("empty collection list"));
#ifndef FERRULE_SRC_REQUEST_APP_STATE_REQUEST_ERROR_H
#define FERRULE_SRC_REQUEST_APP_STATE_REQUEST_ERROR_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/src/request/client_error.h"

namespace ferrule::request {

class AppStateRequestError {
 public:
  enum class Kind : std::uint8_t { NoConnection, Client, InvalidRequest };

  [[nodiscard]] static AppStateRequestError no_connection() { return AppStateRequestError(Kind::NoConnection); }
  [[nodiscard]] static AppStateRequestError client(ClientError error);
  [[nodiscard]] static AppStateRequestError invalid_request(std::string detail);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The wrapped client error (Client only).
  [[nodiscard]] const ClientError* client_error() const noexcept { return client_ ? &*client_ : nullptr; }
  /// "no usable connection for the app-state request"; the wrapped client
  /// error's own text; "invalid app-state request: {detail}".
  [[nodiscard]] std::string message() const;

 private:
  explicit AppStateRequestError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ClientError> client_;
  std::string detail_;
};

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_APP_STATE_REQUEST_ERROR_H
