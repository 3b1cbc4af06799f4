// connect_error.h - why one connection attempt failed. The connection loop
// writes it to its log by its text ("Failed to connect: {}. Will retry...").
#ifndef FERRULE_SRC_REQUEST_CONNECT_ERROR_H
#define FERRULE_SRC_REQUEST_CONNECT_ERROR_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/handshake/connect_step.h"
#include "ferrule/ferrobase/src/handshake/handshake_error.h"

namespace ferrule::request {

using ferrule::ferrobase::handshake::ConnectStep;
using ferrule::ferrobase::handshake::HandshakeError;

class ConnectError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t {
    AlreadyConnected,
    NotActivated,
    ShutDown,
    Paused,
    StepTimeout,
    AppVersion,
    TransportOpen,
    Handshake,
  };

  [[nodiscard]] static ConnectError already_connected() { return ConnectError(Kind::AlreadyConnected); }
  [[nodiscard]] static ConnectError not_activated() { return ConnectError(Kind::NotActivated); }
  [[nodiscard]] static ConnectError shut_down() { return ConnectError(Kind::ShutDown); }
  [[nodiscard]] static ConnectError paused() { return ConnectError(Kind::Paused); }
  /// `step` did not finish within `timeout`.
  [[nodiscard]] static ConnectError step_timeout(std::chrono::nanoseconds timeout, ConnectStep step);
  [[nodiscard]] static ConnectError app_version() { return ConnectError(Kind::AppVersion); }
  [[nodiscard]] static ConnectError transport_open() { return ConnectError(Kind::TransportOpen); }
  /// AppVersion / TransportOpen with the text of the error that caused it.
  [[nodiscard]] static ConnectError app_version(std::string cause);
  [[nodiscard]] static ConnectError transport_open(std::string cause);
  [[nodiscard]] static ConnectError handshake(HandshakeError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// StepTimeout: the limit and the step; else 0 and the first step.
  [[nodiscard]] std::chrono::nanoseconds timeout() const noexcept { return timeout_; }
  [[nodiscard]] ConnectStep step() const noexcept { return step_; }
  /// Handshake: the handshake's error; else null.
  [[nodiscard]] const HandshakeError* handshake_error() const noexcept { return handshake_ ? &*handshake_ : nullptr; }
  /// AppVersion, TransportOpen: the cause's text (may be empty).
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }
  /// The text with its cause: "failed to open transport: connection refused".
  [[nodiscard]] std::string chain_text() const;

  /// "client is paused", "socket wait timed out after 20s", the handshake
  /// error's text alone, ...
  [[nodiscard]] std::string message() const;
  /// The variant name and its fields.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;

 private:
  explicit ConnectError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::chrono::nanoseconds timeout_{0};
  ConnectStep step_ = ConnectStep::VersionFetch;
  std::optional<HandshakeError> handshake_;
  std::string cause_;
};

/// The variant name of `kind`.
[[nodiscard]] std::string_view kind_name(ConnectError::Kind kind) noexcept;

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_CONNECT_ERROR_H
