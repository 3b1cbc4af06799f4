#include "ferrule/ferrobase/src/download/download_error.h"

#include <utility>

#include "ferrule/ferrobase/src/download/http_status_error.h"

namespace ferrule::ferrobase::download {

support::GeneralError status_error(std::uint16_t status, std::string message) {
  return support::GeneralError::context(std::move(message), HttpStatusError{status});
}

DownloadError classify_download_status(std::uint16_t status) {
  const std::string number = std::to_string(status);
  switch (status) {
    case 401:
    case 403:
      return {DownloadErrorKind::Unauthorized,
              status_error(status, "Download failed with status: " + number)};
    case 404:
    case 410:
      return {DownloadErrorKind::NotFound,
              status_error(status, "Download media not found/expired with status: " + number)};
    default:
      return {DownloadErrorKind::Other, status_error(status, "Download failed with status: " + number)};
  }
}

}  // namespace ferrule::ferrobase::download
