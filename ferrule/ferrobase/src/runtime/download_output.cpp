// download_output.cpp - emptying the output of a failed media download.
#include "ferrule/ferrobase/src/runtime/download_output.h"

#include <unistd.h>

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/blocking.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::runtime {

std::expected<void, support::IoError> FileDownloadOutput::flush() {
  if (std::fflush(file_) != 0) return std::unexpected(support::IoError::from_errno());
  return {};
}

std::expected<void, support::IoError> FileDownloadOutput::truncate_to_empty() {
  const int fd = ::fileno(file_);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return std::unexpected(support::IoError::from_errno());
  return {};
}

std::expected<void, support::IoError> FileDownloadOutput::rewind() {
  if (std::fseek(file_, 0, SEEK_SET) != 0) return std::unexpected(support::IoError::from_errno());
  return {};
}

namespace {

std::expected<void, support::IoError> empty(DownloadOutput& output) {
  ORVO_TRY_VOID(output.flush());
  ORVO_TRY_VOID(output.truncate_to_empty());
  ORVO_TRY_VOID(output.flush());
  return output.rewind();
}

}  // namespace

void empty_output_after_failed_download(DownloadOutput& output) {
  const auto emptied = empty(output);
  if (emptied) return;
  support::logger_for("ferrule::download")
      ->warn("Failed to empty the writer after a failed media download: {}. It may still hold unverified bytes.",
             emptied.error().message());
}

support::Task<void> empty_failed_download(std::shared_ptr<AsyncRuntime> runtime,
                                          std::shared_ptr<DownloadOutput> output) {
  auto job = [output = std::move(output)] {
    empty_output_after_failed_download(*output);
    return true;
  };
  // Completion is all the caller learns: a dropped job has nothing to say.
  const auto done = co_await blocking(std::move(runtime), std::move(job));
  static_cast<void>(done);
}

}  // namespace ferrule::ferrobase::runtime
