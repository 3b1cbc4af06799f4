// version_error.cpp - texts of the version step's error.
#include "ferrule/src/version/version_error.h"

#include <utility>

#include <fmt/format.h>

namespace ferrule::version {
namespace {

std::string_view kind_name(VersionError::Kind kind) {
  switch (kind) {
    case VersionError::Kind::RequestFailed:
      return "RequestFailed";
    case VersionError::Kind::HttpStatus:
      return "HttpStatus";
    case VersionError::Kind::BodyTooLarge:
      return "BodyTooLarge";
    case VersionError::Kind::NotUtf8:
      return "NotUtf8";
    case VersionError::Kind::NoVersion:
      return "NoVersion";
  }
  return "Unknown";
}

}  // namespace

VersionError::VersionError(Kind kind, std::string cause_text, std::uint16_t status)
    : kind_(kind), status_(status), cause_(ferrule::ferrobase::support::make_text_error(std::move(cause_text))) {}

VersionError VersionError::request_failed(const std::string& url, const std::string& request_error) {
  return VersionError(Kind::RequestFailed, fmt::format("HTTP request to {} failed: {}", url, request_error));
}

VersionError VersionError::http_status(const std::string& url, std::uint16_t status) {
  return VersionError(Kind::HttpStatus, fmt::format("HTTP request to {} returned status {}", url, status), status);
}

VersionError VersionError::body_too_large(const std::string& url, std::uint64_t limit) {
  return VersionError(Kind::BodyTooLarge, fmt::format("response from {} is larger than {} bytes", url, limit));
}

VersionError VersionError::not_utf8(const std::string& url, const std::string& utf8_error) {
  return VersionError(Kind::NotUtf8, fmt::format("response from {} is not valid UTF-8: {}", url, utf8_error));
}

VersionError VersionError::no_version(const std::string& url, const std::string& marker) {
  return VersionError(Kind::NoVersion, fmt::format("no version after the marker \"{}\" in {}", marker, url));
}

std::string VersionError::message() const { return "Failed to fetch latest ZaravUzu version"; }

std::string VersionError::chain_text() const { return fmt::format("{}: {}", message(), cause_->to_string()); }

std::string VersionError::debug(bool pretty) const {
  if (pretty) {
    return fmt::format("VersionError {{\n    kind: {},\n    cause: \"{}\",\n}}", kind_name(kind_),
                       cause_->to_string());
  }
  return fmt::format("VersionError {{ kind: {}, cause: \"{}\" }}", kind_name(kind_), cause_->to_string());
}

}  // namespace ferrule::version
