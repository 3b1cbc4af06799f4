// download_error.h - why a media download failed, in the coarse classes the
// caller acts on: a refused authorisation (refresh the media connection), a
// missing or expired file (ask the sender's phone to upload it again), and
// everything else.
//
//   classify_download_status(410)  -> { NotFound, "Download media not found/expired with status: 410" }
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_DOWNLOAD_ERROR_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_DOWNLOAD_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

/// The class of a failed download, in code order.
enum class DownloadErrorKind : std::uint8_t {
  Unauthorized = 0,  ///< status 401 or 403
  NotFound = 1,      ///< status 404 or 410: the media is gone or expired
  Other = 2,         ///< any other failed status, and every transport, read, crypto or integrity failure
};

/// A failed download: its class and the error with its text.
struct DownloadError {
  DownloadErrorKind kind = DownloadErrorKind::Other;
  support::GeneralError error;

  /// The error's text (its head alone).
  [[nodiscard]] std::string message() const { return error.message(); }
};

/// A general error whose message is `message` and whose cause is the
/// HttpStatusError carrying `status`.
[[nodiscard]] support::GeneralError status_error(std::uint16_t status, std::string message);

/// The class and error of a download answered with the failed `status`
/// (300 or more).
[[nodiscard]] DownloadError classify_download_status(std::uint16_t status);

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_DOWNLOAD_ERROR_H
