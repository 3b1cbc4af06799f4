// usync_error.cpp - texts and debug form of the usync failure.
#include "ferrule/ferrobase/src/iq/usync/usync_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::iq::usync {

UsyncParseError UsyncParseError::attributes(binary::BinaryError cause) {
  UsyncParseError error(Kind::Attributes, cause.to_string());
  error.cause_ = std::make_shared<const binary::BinaryError>(std::move(cause));
  return error;
}

std::string_view UsyncParseError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::Missing: return "Missing";
    case Kind::OutOfRange: return "OutOfRange";
    case Kind::Attributes: return "Attributes";
    case Kind::Invalid: return "Invalid";
    case Kind::TooLarge: return "TooLarge";
    case Kind::Protocol: return "Protocol";
    case Kind::OmittedUser: return "OmittedUser";
    case Kind::NoDevices: return "NoDevices";
  }
  return "Invalid";
}

std::string UsyncParseError::debug_string() const {
  return support::debug_tuple(kind_name(), support::debug_quoted(text_));
}

}  // namespace ferrule::ferrobase::iq::usync
