// stanza_response_error.cpp - display texts and debug forms of
// StanzaResponseError.
#include "ferrule/src/request/stanza_response_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

namespace {

constexpr std::array<std::string_view, 6> kStanzaResponseErrorKindNames = {
    "UnsupportedStanzaClass", "MissingAttribute", "MissingLocalIdentity", "InvalidStanza", "Client", "Internal",
};

}  // namespace

std::string_view kind_name(StanzaResponseError::Kind kind) noexcept {
  return kStanzaResponseErrorKindNames[static_cast<std::size_t>(kind)];
}

StanzaResponseError StanzaResponseError::missing_attribute(std::string_view attribute) {
  StanzaResponseError error(Kind::MissingAttribute);
  error.attribute_ = std::string(attribute);
  return error;
}

StanzaResponseError StanzaResponseError::invalid_stanza(GeneralError inner) {
  StanzaResponseError error(Kind::InvalidStanza);
  error.general_ = std::move(inner);
  return error;
}

StanzaResponseError StanzaResponseError::client(ClientError inner) {
  StanzaResponseError error(Kind::Client);
  error.client_ = std::move(inner);
  return error;
}

StanzaResponseError StanzaResponseError::internal(GeneralError inner) {
  StanzaResponseError error(Kind::Internal);
  error.general_ = std::move(inner);
  return error;
}

std::string StanzaResponseError::message() const {
  switch (kind_) {
    case Kind::MissingAttribute:
      return "stanza is missing required '" + attribute_ + "' attribute";
    case Kind::MissingLocalIdentity:
      return "the local device identity is unavailable";
    case Kind::UnsupportedStanzaClass:
      return "the stanza class does not support this response";
    case Kind::Internal:
      return "failed to encode stanza response";
    case Kind::InvalidStanza:
      return general_->message();
    case Kind::Client:
      return client_->message();
  }
  return "stanza response error";
}

std::string StanzaResponseError::debug_string(bool pretty) const {
  const auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::MissingAttribute:
      return support::DebugTuple(name, pretty).field(support::debug_quoted(attribute_)).finish();
    case Kind::InvalidStanza:
    case Kind::Internal:
      return support::DebugTuple(name, pretty).field(general_->debug(pretty)).finish();
    case Kind::Client:
      return support::DebugTuple(name, pretty).field(client_->debug_string(pretty)).finish();
    case Kind::UnsupportedStanzaClass:
    case Kind::MissingLocalIdentity:
      break;
  }
  return std::string(name);
}

}  // namespace ferrule::request
