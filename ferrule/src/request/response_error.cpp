// response_error.cpp - the texts of the HTTP response error.
#include "ferrule/src/request/response_error.h"

#include <fmt/format.h>

namespace ferrule::request {

std::string ResponseError::message() const {
  if (kind_ == Kind::Body) return fmt::format("could not decode the response body from {}: {}", url_, text_);
  return fmt::format("could not find '{}' in the response from {}", text_, url_);
}

}  // namespace ferrule::request
