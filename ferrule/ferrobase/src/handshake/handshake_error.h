// handshake_error.h - why the connection handshake over a freshly connected
// transport failed: the transport failed, the Noise handshake failed, no
// answer came in time, the event stream closed or the transport disconnected
// before the handshake was done, or an event came that the handshake did not
// expect.
//
//   HandshakeError::core(noise_error).message() -> "Core handshake error: " + noise_error.message()
//   HandshakeError::timeout().message()         -> "Timed out waiting for handshake response"
//
// The wrapped error of TransportFailed and Core is the cause (a link of the
// chain of support/error_chain.h).
#ifndef FERRULE_FERROBASE_SRC_HANDSHAKE_HANDSHAKE_ERROR_H
#define FERRULE_FERROBASE_SRC_HANDSHAKE_HANDSHAKE_ERROR_H

#include <cstdint>
#include <memory>
#include <string>

#include "ferrule/ferrobase/noise/src/noise_error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::handshake {

class HandshakeError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { TransportFailed, Core, Timeout, EventStreamClosed, Disconnected, UnexpectedEvent };

  /// Sending on or opening the transport failed.
  [[nodiscard]] static HandshakeError transport_failed(ferrule::ferrobase::support::GeneralError error);
  /// The Noise handshake (or the server certificate check) failed.
  [[nodiscard]] static HandshakeError core(ferrule::ferrobase::noise::HandshakeError error);
  [[nodiscard]] static HandshakeError timeout();
  [[nodiscard]] static HandshakeError event_stream_closed();
  [[nodiscard]] static HandshakeError disconnected();
  /// An event the handshake did not expect; `event` describes it.
  [[nodiscard]] static HandshakeError unexpected_event(std::string event);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The general error of TransportFailed; null otherwise.
  [[nodiscard]] const ferrule::ferrobase::support::GeneralError* transport_error() const noexcept;
  /// The Noise handshake error of Core; null otherwise.
  [[nodiscard]] const ferrule::ferrobase::noise::HandshakeError* core_error() const noexcept;
  /// The event description of UnexpectedEvent; empty otherwise.
  [[nodiscard]] const std::string& event() const noexcept { return event_; }

  /// The fixed text, e.g. "Disconnected during handshake".
  [[nodiscard]] std::string message() const;
  /// TransportFailed(..), Core(..), Timeout, EventStreamClosed, Disconnected,
  /// UnexpectedEvent("text").
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The general error's head of TransportFailed, the Noise handshake error
  /// of Core; null otherwise.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

 private:
  explicit HandshakeError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::string event_;
  std::shared_ptr<const ferrule::ferrobase::support::GeneralError> transport_;
  std::shared_ptr<const ferrule::ferrobase::support::ErrorObject> core_;
};

}  // namespace ferrule::ferrobase::handshake

#endif  // FERRULE_FERROBASE_SRC_HANDSHAKE_HANDSHAKE_ERROR_H
