// http_status_error.h - an HTTP exchange that failed by its status code.
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_HTTP_STATUS_ERROR_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_HTTP_STATUS_ERROR_H

#include <cstdint>
#include <string>

namespace ferrule::ferrobase::download {

/// The HTTP status code received. No cause.
struct HttpStatusError {
  std::uint16_t status = 0;

  /// "HTTP status 404".
  [[nodiscard]] std::string message() const { return "HTTP status " + std::to_string(status); }
  /// `HttpStatusError { status: 404 }`.
  [[nodiscard]] std::string debug(bool pretty = false) const;

  friend bool operator==(const HttpStatusError&, const HttpStatusError&) = default;
};

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_HTTP_STATUS_ERROR_H
