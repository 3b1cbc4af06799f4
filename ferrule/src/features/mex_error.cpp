#include "ferrule/src/features/mex_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/src/features/detail/variant_debug.h"

namespace ferrule::features {

namespace support = ferrobase::support;

MexError MexError::payload_parsing(std::string text) {
  MexError error(Kind::PayloadParsing);
  error.text_ = std::move(text);
  return error;
}

MexError MexError::invalid_jid(ferrobase::binary::JidError jid_error) {
  MexError error(Kind::InvalidJid);
  error.inner_ = support::box_error(std::move(jid_error));
  return error;
}

MexError MexError::extension_error(std::int32_t code, std::string message) {
  MexError error(Kind::ExtensionError);
  error.code_ = code;
  error.text_ = std::move(message);
  return error;
}

MexError MexError::request(request::IqError iq_error) {
  MexError error(Kind::Request);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

MexError MexError::json(std::string reader_message) {
  MexError error(Kind::Json);
  error.inner_ = support::make_text_error(std::move(reader_message), "JsonError");
  return error;
}

const ferrobase::binary::JidError* MexError::jid_error() const {
  return support::error_as<ferrobase::binary::JidError>(inner_.get());
}

const request::IqError* MexError::iq_error() const {
  return support::error_as<request::IqError>(inner_.get());
}

std::string MexError::message() const {
  switch (kind_) {
    case Kind::PayloadParsing:
      return "MEX payload parsing error: " + text_;
    case Kind::InvalidJid:
      return "MEX payload contained an invalid JID";
    case Kind::ExtensionError:
      return "MEX extension error: code=" + std::to_string(code_) + ", message='" + text_ + "'";
    case Kind::Request:
      return "IQ request failed";
    case Kind::Json:
      return "JSON error";
  }
  return {};
}

std::string MexError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::PayloadParsing:
      return detail::text_debug("PayloadParsing", text_, pretty);
    case Kind::InvalidJid:
      return detail::wrapped_debug("InvalidJid", inner_, pretty);
    case Kind::ExtensionError:
      return support::DebugStruct("ExtensionError", pretty)
          .field("code", support::debug_number(code_))
          .field("message", support::debug_quoted(text_))
          .finish();
    case Kind::Request:
      return detail::wrapped_debug("Request", inner_, pretty);
    case Kind::Json:
      return detail::wrapped_debug("Json", inner_, pretty);
  }
  return {};
}

}  // namespace ferrule::features
