// iq_error.cpp - construction, texts, debug forms and causes of IqError.
#include "ferrule/src/request/iq_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

namespace {

constexpr std::array<std::string_view, 13> kIqErrorKindNames = {
    "Timeout",      "NotConnected",           "Socket",
    "EncryptSend",  "ClientState",            "Disconnected",
    "ServerError",  "UnexpectedResponseType", "InternalChannelClosed",
    "Unclassified", "DuplicateRequestId",     "EncodeError",
    "ParseError",
};

}  // namespace

std::string_view kind_name(IqError::Kind kind) noexcept { return kIqErrorKindNames[static_cast<std::size_t>(kind)]; }

IqError IqError::socket(SocketError inner) { return socket_boxed(support::box_error(std::move(inner))); }

IqError IqError::socket_boxed(BoxedError socket_error) {
  IqError error(Kind::Socket);
  error.inner_ = std::move(socket_error);
  return error;
}

IqError IqError::encrypt_send(EncryptSendError inner) {
  IqError error(Kind::EncryptSend);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

IqError IqError::client_state(ClientError inner) {
  IqError error(Kind::ClientState);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

IqError IqError::disconnected(Node node) {
  IqError error(Kind::Disconnected);
  error.node_ = std::make_shared<const Node>(std::move(node));
  return error;
}

IqError IqError::server_error(ServerErrorCode server, std::shared_ptr<const Node> response) {
  IqError error(Kind::ServerError);
  error.server_ = std::move(server);
  error.node_ = std::move(response);
  return error;
}

IqError IqError::unexpected_response_type(std::optional<std::string> got) {
  IqError error(Kind::UnexpectedResponseType);
  error.text_ = std::move(got);
  return error;
}

IqError IqError::unclassified(IqResponseError inner) {
  IqError error(Kind::Unclassified);
  error.inner_ = support::box_error(std::move(inner));
  return error;
}

IqError IqError::duplicate_request_id(std::string id) {
  IqError error(Kind::DuplicateRequestId);
  error.text_ = std::move(id);
  return error;
}

IqError IqError::encode_error(GeneralError inner) {
  IqError error(Kind::EncodeError);
  error.inner_ = inner.boxed();
  error.general_ = std::move(inner);
  return error;
}

IqError IqError::parse_error(GeneralError inner) {
  IqError error(Kind::ParseError);
  error.inner_ = inner.boxed();
  error.general_ = std::move(inner);
  return error;
}

IqError IqError::from_response_error(IqResponseError inner, std::shared_ptr<const Node> response) {
  switch (inner.kind()) {
    case IqResponseError::Kind::Timeout:
      return timeout();
    case IqResponseError::Kind::NotConnected:
      return not_connected();
    case IqResponseError::Kind::Disconnected:
      return disconnected(*inner.disconnect_node());
    case IqResponseError::Kind::ServerError:
      return server_error(*inner.server_error(), std::move(response));
    case IqResponseError::Kind::UnexpectedResponseType:
      return unexpected_response_type(*inner.got());
    case IqResponseError::Kind::InternalChannelClosed:
      return internal_channel_closed();
  }
  return unclassified(std::move(inner));
}

const SocketError* IqError::socket_error() const noexcept {
  return kind_ == Kind::Socket ? support::error_as<SocketError>(inner_.get()) : nullptr;
}

const EncryptSendError* IqError::encrypt_send_error() const noexcept {
  return kind_ == Kind::EncryptSend ? support::error_as<EncryptSendError>(inner_.get()) : nullptr;
}

const ClientError* IqError::client_error() const noexcept {
  return kind_ == Kind::ClientState ? support::error_as<ClientError>(inner_.get()) : nullptr;
}

const IqResponseError* IqError::unclassified_error() const noexcept {
  return kind_ == Kind::Unclassified ? support::error_as<IqResponseError>(inner_.get()) : nullptr;
}

std::string IqError::message() const {
  switch (kind_) {
    case Kind::Timeout:
      return "IQ request timed out";
    case Kind::NotConnected:
      return "client is not connected";
    case Kind::Socket:
      return "socket error";
    case Kind::EncryptSend:
      return "encrypted send pipeline failed";
    case Kind::ClientState:
      return "client state prevented send";
    case Kind::Disconnected:
      return detail::disconnected_text(*node_);
    case Kind::ServerError:
      return detail::server_error_response_text(*server_);
    case Kind::UnexpectedResponseType:
      return detail::unexpected_type_text(text_);
    case Kind::InternalChannelClosed:
      return "internal channel closed unexpectedly";
    case Kind::Unclassified:
      return "unclassified IQ error: " + inner_->to_string();
    case Kind::DuplicateRequestId:
      return "IQ request ID is already in flight: " + *text_;
    case Kind::EncodeError:
      return "failed to encode IQ request";
    case Kind::ParseError:
      return "failed to parse IQ response";
  }
  return "unknown IQ error";
}

std::string IqError::debug_string(bool pretty) const {
  const auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::Socket:
    case Kind::EncryptSend:
    case Kind::ClientState:
    case Kind::Unclassified:
    case Kind::EncodeError:
    case Kind::ParseError:
      return support::DebugTuple(name, pretty).field(inner_->debug_string(pretty)).finish();
    case Kind::Disconnected:
      return support::DebugTuple(name, pretty).field(ferrule::ferrobase::binary::debug_string(*node_, pretty)).finish();
    case Kind::ServerError: {
      const std::string tag = node_ ? node_->tag.str() : std::string();
      return detail::server_error_fields_debug(name, *server_, &tag, pretty);
    }
    case Kind::UnexpectedResponseType:
      return support::DebugStruct(name, pretty).field("got", detail::optional_text_debug(text_)).finish();
    case Kind::DuplicateRequestId:
      return support::DebugTuple(name, pretty).field(support::debug_quoted(*text_)).finish();
    case Kind::Timeout:
    case Kind::NotConnected:
    case Kind::InternalChannelClosed:
      break;
  }
  return std::string(name);
}

const ErrorObject* IqError::cause() const noexcept { return inner_.get(); }

}  // namespace ferrule::request
