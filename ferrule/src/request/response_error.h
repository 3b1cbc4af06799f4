// response_error.h - why an HTTP answer of a service endpoint could not be
// used: its body did not decode, or it lacked a field the client needs.
//
//   return std::unexpected(ResponseError::field("media_conn", url));
#ifndef FERRULE_SRC_REQUEST_RESPONSE_ERROR_H
#define FERRULE_SRC_REQUEST_RESPONSE_ERROR_H

#include <cstdint>
#include <string>
#include <utility>

namespace ferrule::request {

class ResponseError {
 public:
  enum class Kind : std::uint8_t { Body, Field };

  [[nodiscard]] static ResponseError body(std::string url, std::string detail) {
    return ResponseError(Kind::Body, std::move(url), std::move(detail));
  }
  [[nodiscard]] static ResponseError field(std::string name, std::string url) {
    return ResponseError(Kind::Field, std::move(url), std::move(name));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// "could not decode the response body from {url}: {detail}";
  /// "could not find '{name}' in the response from {url}".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ResponseError&, const ResponseError&) = default;

 private:
  ResponseError(Kind kind, std::string url, std::string text)
      : kind_(kind), url_(std::move(url)), text_(std::move(text)) {}

  Kind kind_;
  std::string url_;
  std::string text_;  ///< the detail (Body) or the field name (Field)
};

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_RESPONSE_ERROR_H
