// version_error.h - why the client version could not be fetched.
//
//   VersionError::status(url, 503).message()    -> "Failed to fetch latest ZaravUzu version"
//   VersionError::status(url, 503).chain_text() -> "Failed to fetch latest ZaravUzu version: HTTP request to
//                                                   https://web.zaravuzu.net/sw.js returned status 503"
#ifndef FERRULE_SRC_VERSION_VERSION_ERROR_H
#define FERRULE_SRC_VERSION_VERSION_ERROR_H

#include <cstdint>
#include <memory>
#include <string>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::version {

/// The error of the version step. Its display text is always "Failed to
/// fetch latest ZaravUzu version"; the failure is its cause.
class VersionError {
 public:
  /// What went wrong.
  enum class Kind : std::uint8_t { RequestFailed, HttpStatus, BodyTooLarge, NotUtf8, NoVersion };

  /// "HTTP request to {url} failed: {request_error}".
  [[nodiscard]] static VersionError request_failed(const std::string& url, const std::string& request_error);
  /// "HTTP request to {url} returned status {status}".
  [[nodiscard]] static VersionError http_status(const std::string& url, std::uint16_t status);
  /// "response from {url} is larger than {limit} bytes".
  [[nodiscard]] static VersionError body_too_large(const std::string& url, std::uint64_t limit);
  /// "response from {url} is not valid UTF-8: {utf8_error}".
  [[nodiscard]] static VersionError not_utf8(const std::string& url, const std::string& utf8_error);
  /// "no version after the marker \"{marker}\" in {url}".
  [[nodiscard]] static VersionError no_version(const std::string& url, const std::string& marker);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The HTTP status of HttpStatus; 0 otherwise.
  [[nodiscard]] std::uint16_t status() const noexcept { return status_; }

  /// "Failed to fetch latest ZaravUzu version".
  [[nodiscard]] std::string message() const;
  /// The display text, then ": " and the cause's text.
  [[nodiscard]] std::string chain_text() const;
  /// VersionError { kind: HttpStatus, cause: "..." }.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The failure, as a chain link.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept { return cause_.get(); }

 private:
  VersionError(Kind kind, std::string cause_text, std::uint16_t status = 0);

  Kind kind_;
  std::uint16_t status_ = 0;
  ferrule::ferrobase::support::BoxedError cause_;
};

}  // namespace ferrule::version

#endif  // FERRULE_SRC_VERSION_VERSION_ERROR_H
