// iq_response_error.cpp - texts and debug forms of an IQ wait failure.
#include "ferrule/src/request/iq_response_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

namespace {

constexpr std::array<std::string_view, 6> kIqResponseErrorKindNames = {
    "Timeout", "NotConnected", "Disconnected", "ServerError", "UnexpectedResponseType", "InternalChannelClosed",
};

}  // namespace

std::string_view kind_name(IqResponseError::Kind kind) noexcept { return kIqResponseErrorKindNames[static_cast<std::size_t>(kind)]; }

namespace detail {

std::string disconnected_text(const Node& node) {
  return "received disconnect node during IQ wait: " + ferrule::ferrobase::binary::debug_string(node);
}

std::string unexpected_type_text(const std::optional<std::string>& got) {
  return "received unexpected IQ response type: " + optional_text_debug(got);
}

}  // namespace detail

IqResponseError IqResponseError::disconnected(Node node) {
  IqResponseError error(Kind::Disconnected);
  error.node_ = std::make_shared<const Node>(std::move(node));
  return error;
}

IqResponseError IqResponseError::server_error(ServerErrorCode server) {
  IqResponseError error(Kind::ServerError);
  error.server_ = std::move(server);
  return error;
}

IqResponseError IqResponseError::unexpected_response_type(std::optional<std::string> got) {
  IqResponseError error(Kind::UnexpectedResponseType);
  error.got_ = std::move(got);
  return error;
}

std::string IqResponseError::message() const {
  switch (kind_) {
    case Kind::Timeout:
      return "IQ request timed out";
    case Kind::NotConnected:
      return "client is not connected";
    case Kind::Disconnected:
      return detail::disconnected_text(*node_);
    case Kind::ServerError:
      return detail::server_error_response_text(*server_);
    case Kind::UnexpectedResponseType:
      return detail::unexpected_type_text(got_);
    case Kind::InternalChannelClosed:
      return "internal channel closed unexpectedly";
  }
  return "unknown IQ response error";
}

std::string IqResponseError::debug_string(bool pretty) const {
  const auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::Disconnected:
      return support::DebugTuple(name, pretty).field(ferrule::ferrobase::binary::debug_string(*node_, pretty)).finish();
    case Kind::ServerError:
      return detail::server_error_fields_debug(name, *server_, nullptr, pretty);
    case Kind::UnexpectedResponseType:
      return support::DebugStruct(name, pretty).field("got", detail::optional_text_debug(got_)).finish();
    case Kind::Timeout:
    case Kind::NotConnected:
    case Kind::InternalChannelClosed:
      break;
  }
  return std::string(name);
}

bool operator==(const IqResponseError& a, const IqResponseError& b) {
  if (a.kind_ != b.kind_ || a.server_ != b.server_ || a.got_ != b.got_) return false;
  if (a.node_ == nullptr || b.node_ == nullptr) return a.node_ == b.node_;
  return *a.node_ == *b.node_;
}

}  // namespace ferrule::request
