// server_error_code.cpp - texts and debug forms of a server error answer.
#include "ferrule/src/request/server_error_code.h"

#include <fmt/format.h>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

std::string ServerErrorCode::message() const { return fmt::format("server error: code={}, text='{}'", code, text); }

std::string ServerErrorCode::debug_string(bool pretty) const {
  return detail::server_error_fields_debug("ServerErrorCode", *this, nullptr, pretty);
}

namespace detail {

std::string optional_text_debug(const std::optional<std::string>& text) { return support::debug_optional(text); }

std::string server_error_fields_debug(std::string_view name, const ServerErrorCode& error,
                                      const std::string* response_tag, bool pretty) {
  support::DebugStruct out(name, pretty);
  out.field("code", support::debug_number(error.code))
      .field("text", support::debug_quoted(error.text))
      .field("error_type", optional_text_debug(error.error_type))
      .field("backoff", support::debug_optional(error.backoff,
                                                [](std::uint32_t seconds) { return support::debug_number(seconds); }));
  // The answer node is shown by its tag only: the whole node is noise here.
  if (response_tag != nullptr) out.field("response", "<" + *response_tag + ">");
  return out.finish();
}

std::string server_error_response_text(const ServerErrorCode& error) {
  return fmt::format("received a server error response: code={}, text='{}'", error.code, error.text);
}

}  // namespace detail

}  // namespace ferrule::request
