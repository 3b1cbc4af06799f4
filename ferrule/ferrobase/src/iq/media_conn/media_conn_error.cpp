// media_conn_error.cpp - texts of the media connection failures.
#include "ferrule/ferrobase/src/iq/media_conn/media_conn_error.h"

namespace ferrule::ferrobase::iq::media_conn {

std::string MediaConnError::message() const {
  switch (kind_) {
    case Kind::MissingNode: return "Missing media_conn node in response";
    case Kind::MissingAuth: return "Missing 'auth' attribute in media_conn response";
    case Kind::MissingHostname: return "missing hostname attribute";
  }
  return "missing hostname attribute";
}

std::string MediaConnError::debug_string() const {
  switch (kind_) {
    case Kind::MissingNode: return "MissingNode";
    case Kind::MissingAuth: return "MissingAuth";
    case Kind::MissingHostname: return "MissingHostname";
  }
  return "MissingHostname";
}

}  // namespace ferrule::ferrobase::iq::media_conn
