// download_failure.h - a failed media download classified by its HTTP
// status, so the download can tell a refused authorisation (refresh the
// media connection) and a missing or expired file (ask the phone to upload
// it again) from any other failure.
//
//   classify_download_failure(410)  -> { NotFound, "Download media not found/expired with status: 410" }
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_DOWNLOAD_FAILURE_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_DOWNLOAD_FAILURE_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

/// The class of a failed download, in code order.
enum class DownloadFailureClass : std::uint8_t {
  AuthRefused = 0,  ///< 401, 403
  NotFound = 1,     ///< 404, 410: the media is gone or expired
  Other = 2,        ///< any other failed status
};

struct DownloadFailure {
  DownloadFailureClass failure_class = DownloadFailureClass::Other;
  support::GeneralError error;
};

/// A general error whose message is `message` and whose cause is the
/// HttpStatusError carrying `status`.
[[nodiscard]] support::GeneralError status_error(std::uint16_t status, std::string message);

/// The class and error of a download answered with the failed `status`.
[[nodiscard]] DownloadFailure classify_download_failure(std::uint16_t status);

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_DOWNLOAD_FAILURE_H
