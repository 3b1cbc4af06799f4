// server_error_code.h - the service's error answer to an IQ request: the
// code, text, type and back-off of the answer's <error> child. It travels
// on its own inside general errors; code that needs the server's code of a
// failure finds it in the cause chain.
#ifndef FERRULE_SRC_REQUEST_SERVER_ERROR_CODE_H
#define FERRULE_SRC_REQUEST_SERVER_ERROR_CODE_H

#include <cstdint>
#include <optional>
#include <string>

namespace ferrule::request {

struct ServerErrorCode {
  /// The "code" attribute (0 when absent or not a number).
  std::uint16_t code = 0;
  /// The "text" attribute; empty when absent.
  std::string text;
  /// The "type" attribute, when present.
  std::optional<std::string> error_type;
  /// Seconds the server asks the client to wait, when it says so.
  std::optional<std::uint32_t> backoff;

  /// "server error: code=429, text='rate-overlimit'".
  [[nodiscard]] std::string message() const;
  /// ServerErrorCode { code: 429, text: "..", error_type: None, backoff: Some(60) }.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;

  friend bool operator==(const ServerErrorCode&, const ServerErrorCode&) = default;
};

namespace detail {
/// The fields of a server error in their debug form, under `name`.
[[nodiscard]] std::string server_error_fields_debug(std::string_view name, const ServerErrorCode& error,
                                                    const std::string* response_tag, bool pretty);
/// "received a server error response: code=.., text='..'".
[[nodiscard]] std::string server_error_response_text(const ServerErrorCode& error);
/// None, or Some("text").
[[nodiscard]] std::string optional_text_debug(const std::optional<std::string>& text);
}  // namespace detail

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_SERVER_ERROR_CODE_H
