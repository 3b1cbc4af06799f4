// app_state_request_error.cpp - the texts of the app-state request error.
#include "ferrule/src/request/app_state_request_error.h"

#include <utility>

namespace ferrule::request {

AppStateRequestError AppStateRequestError::client(ClientError error) {
  AppStateRequestError out(Kind::Client);
  out.client_.emplace(std::move(error));
  return out;
}

AppStateRequestError AppStateRequestError::invalid_request(std::string detail) {
  AppStateRequestError out(Kind::InvalidRequest);
  out.detail_ = std::move(detail);
  return out;
}

std::string AppStateRequestError::message() const {
  switch (kind_) {
    case Kind::NoConnection:
      return "no usable connection for the app-state request";
    case Kind::Client:
      return client_ ? client_->message() : std::string();
    case Kind::InvalidRequest:
      return "invalid app-state request: " + detail_;
  }
  return {};
}

}  // namespace ferrule::request
