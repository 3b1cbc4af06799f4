#include "ferrule/ferrobase/src/socket/socket_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::socket {

using ferrule::ferrobase::binary::BinaryError;
using ferrule::ferrobase::noise::NoiseError;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::ErrorValue;
using ferrule::ferrobase::support::IoError;

SocketError SocketError::socket_closed() { return SocketError(Kind::SocketClosed, nullptr); }

SocketError SocketError::io(IoError error) {
  return SocketError(Kind::Io, std::make_shared<const ErrorValue<IoError>>(std::move(error)));
}

SocketError SocketError::cipher(NoiseError error) {
  return SocketError(Kind::Cipher, std::make_shared<const ErrorValue<NoiseError>>(std::move(error)));
}

SocketError SocketError::marshal(BinaryError error) {
  return SocketError(Kind::Marshal, std::make_shared<const ErrorValue<BinaryError>>(std::move(error)));
}

const IoError* SocketError::io_error() const noexcept {
  return ferrule::ferrobase::support::error_as<IoError>(inner_.get());
}

const NoiseError* SocketError::noise_error() const noexcept {
  return ferrule::ferrobase::support::error_as<NoiseError>(inner_.get());
}

const BinaryError* SocketError::binary_error() const noexcept {
  return ferrule::ferrobase::support::error_as<BinaryError>(inner_.get());
}

std::string SocketError::message() const {
  switch (kind_) {
    case Kind::SocketClosed: return "socket is closed";
    case Kind::Io: return "I/O error";
    case Kind::Cipher: return "noise cipher operation failed";
    case Kind::Marshal: return "binary protocol marshalling failed";
  }
  return {};
}

std::string SocketError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::SocketClosed: return "SocketClosed";
    case Kind::Io: return ferrule::ferrobase::support::debug_tuple("Io", inner_->debug_string(pretty), pretty);
    case Kind::Cipher: return ferrule::ferrobase::support::debug_tuple("Cipher", inner_->debug_string(pretty), pretty);
    case Kind::Marshal: return ferrule::ferrobase::support::debug_tuple("Marshal", inner_->debug_string(pretty), pretty);
  }
  return {};
}

const ErrorObject* SocketError::cause() const noexcept { return inner_.get(); }

}  // namespace ferrule::ferrobase::socket
