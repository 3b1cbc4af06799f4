// shared_refresh_failure.cpp - classifying an IQ failure once and rebuilding
// it for each waiter.
#include "ferrule/src/client/registries/shared_refresh_failure.h"

#include <fmt/format.h>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/accessors/transient_send_error.h"
#include "ferrule/src/request/iq_response_error.h"

namespace ferrule::client::registries {

using ferrule::request::IqError;
using ferrule::request::IqResponseError;

namespace {

bool is_timeout(const IqError& error) {
  if (error.kind() == IqError::Kind::Timeout) return true;
  if (error.kind() != IqError::Kind::Unclassified) return false;
  const auto* inner = error.unclassified_error();
  return inner != nullptr && inner->kind() == IqResponseError::Kind::Timeout;
}

}  // namespace

SharedRefreshFailure SharedRefreshFailure::from_error(const IqError& error) {
  SharedRefreshFailure shared;
  if (is_timeout(error)) {
    shared.kind_ = Kind::Timeout;
  } else if (accessors::is_transient(error)) {
    shared.kind_ = Kind::Transient;
  } else if (const auto* server = error.server_error(); server != nullptr) {
    shared.kind_ = Kind::Server;
    shared.server_ = *server;
    if (const auto* response = error.response(); response != nullptr) shared.response_ = *response;
  } else {
    shared.kind_ = Kind::Other;
    shared.text_ = error.message();
  }
  return shared;
}

IqError SharedRefreshFailure::to_error() const {
  switch (kind_) {
    case Kind::Timeout:
      return IqError::timeout();
    case Kind::Transient:
      return IqError::not_connected();
    case Kind::Server:
      return IqError::server_error(*server_, response_);
    case Kind::Other:
      break;
  }
  return IqError::parse_error(ferrule::ferrobase::support::GeneralError::msg(
      fmt::format("media_conn refresh failed on a shared attempt: {}", text_)));
}

}  // namespace ferrule::client::registries
