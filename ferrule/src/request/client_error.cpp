// client_error.cpp - construction, texts, debug forms of ClientError.
#include "ferrule/src/request/client_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

namespace {

constexpr std::array<std::string_view, 6> kKindNames = {
    "NotConnected", "Socket", "EncryptSend", "NotLoggedIn", "Iq", "Internal",
};

}  // namespace

std::string_view kind_name(ClientError::Kind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

ClientError ClientError::socket(SocketError inner) {
  ClientError error(Kind::Socket);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

const SocketError* ClientError::socket_error() const noexcept {
  return kind_ == Kind::Socket ? support::error_as<SocketError>(inner_.get()) : nullptr;
}

ClientError ClientError::encrypt_send(EncryptSendError inner) {
  ClientError error(Kind::EncryptSend);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

ClientError ClientError::iq(IqError inner) {
  ClientError error(Kind::Iq);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

ClientError ClientError::internal(GeneralError inner) {
  ClientError error(Kind::Internal);
  error.inner_ = inner.boxed();
  error.general_ = std::move(inner);
  return error;
}

const EncryptSendError* ClientError::encrypt_send_error() const noexcept {
  return kind_ == Kind::EncryptSend ? support::error_as<EncryptSendError>(inner_.get()) : nullptr;
}

const IqError* ClientError::iq_error() const noexcept {
  return kind_ == Kind::Iq ? support::error_as<IqError>(inner_.get()) : nullptr;
}

std::string ClientError::message() const {
  switch (kind_) {
    case Kind::NotConnected:
      return "client is not connected";
    case Kind::Socket:
      return "socket error: " + inner_->to_string();
    case Kind::EncryptSend:
      return "encrypt/send error: " + inner_->to_string();
    case Kind::NotLoggedIn:
      return "client is not logged in";
    case Kind::Iq:
      return "IQ request failed: " + inner_->to_string();
    case Kind::Internal:
      return general_->message();
  }
  return "unknown client error";
}

std::string ClientError::debug_string(bool pretty) const {
  const auto name = kind_name(kind_);
  if (inner_ == nullptr) return std::string(name);
  const std::string inner = kind_ == Kind::Internal ? general_->debug(pretty) : inner_->debug_string(pretty);
  return support::DebugTuple(name, pretty).field(inner).finish();
}

IqError iq_error_from_send_failure(ClientError error) {
  switch (error.kind()) {
    case ClientError::Kind::NotConnected:
      return IqError::not_connected();
    case ClientError::Kind::Socket:
      return IqError::socket_boxed(error.boxed_cause());
    case ClientError::Kind::EncryptSend:
      return IqError::encrypt_send(*error.encrypt_send_error());
    case ClientError::Kind::NotLoggedIn:
    case ClientError::Kind::Iq:
    case ClientError::Kind::Internal:
      break;
  }
  return IqError::client_state(std::move(error));
}

}  // namespace ferrule::request
