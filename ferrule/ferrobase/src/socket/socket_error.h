// socket_error.h - the error of the framed, encrypted socket under the
// client: the socket is closed, an I/O failure, a failed cipher operation,
// or a node that could not be marshalled. The text names the kind only; the
// wrapped error is the cause (a link of the chain of support/error_chain.h):
//
//   const auto error = SocketError::cipher(NoiseError::decrypt(CryptoFailure::AuthFailed));
//   error.message()                      -> "noise cipher operation failed"
//   error.cause()->to_string()           -> "AES-GCM decryption failed"
//   error.cause()->source()->to_string() -> "authentication tag verification failed"
#ifndef FERRULE_FERROBASE_SRC_SOCKET_SOCKET_ERROR_H
#define FERRULE_FERROBASE_SRC_SOCKET_SOCKET_ERROR_H

#include <cstdint>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/noise/src/noise_error.h"
#include "ferrule/ferrobase/support/io_error.h"

namespace ferrule::ferrobase::support {
class ErrorObject;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::socket {

class SocketError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { SocketClosed, Io, Cipher, Marshal };

  [[nodiscard]] static SocketError socket_closed();
  [[nodiscard]] static SocketError io(ferrule::ferrobase::support::IoError error);
  [[nodiscard]] static SocketError cipher(ferrule::ferrobase::noise::NoiseError error);
  [[nodiscard]] static SocketError marshal(ferrule::ferrobase::binary::BinaryError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The wrapped error of the variant; null for the other variants.
  [[nodiscard]] const ferrule::ferrobase::support::IoError* io_error() const noexcept;
  [[nodiscard]] const ferrule::ferrobase::noise::NoiseError* noise_error() const noexcept;
  [[nodiscard]] const ferrule::ferrobase::binary::BinaryError* binary_error() const noexcept;

  /// "socket is closed", "I/O error", "noise cipher operation failed" or
  /// "binary protocol marshalling failed".
  [[nodiscard]] std::string message() const;
  /// SocketClosed, Io(..), Cipher(Decrypt(AuthFailed)), Marshal(InvalidNode).
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The wrapped error; null for SocketClosed.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

 private:
  SocketError(Kind kind, std::shared_ptr<const ferrule::ferrobase::support::ErrorObject> inner) noexcept
      : kind_(kind), inner_(std::move(inner)) {}

  Kind kind_;
  /// The wrapped error as its chain link (shared: copies are cheap and the
  /// error is immutable).
  std::shared_ptr<const ferrule::ferrobase::support::ErrorObject> inner_;
};

}  // namespace ferrule::ferrobase::socket

#endif  // FERRULE_FERROBASE_SRC_SOCKET_SOCKET_ERROR_H
