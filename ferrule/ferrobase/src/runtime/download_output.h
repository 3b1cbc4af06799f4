// download_output.h - the blocking clean-up of a media download that
// failed: the output it wrote to is emptied, so that no unverified bytes
// stay behind, on the runtime's blocking pool.
//
//   co_await empty_failed_download(runtime, output);   // never fails; warns when it cannot
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_DOWNLOAD_OUTPUT_H
#define FERRULE_FERROBASE_SRC_RUNTIME_DOWNLOAD_OUTPUT_H

#include <cstdio>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/io_error.h"

namespace ferrule::ferrobase::runtime {

/// The output of a media download, as its clean-up sees it. Used from one
/// pool thread at a time.
class DownloadOutput {
 public:
  virtual ~DownloadOutput() = default;
  /// Writes what is buffered.
  [[nodiscard]] virtual std::expected<void, support::IoError> flush() = 0;
  /// Cuts the output to zero bytes.
  [[nodiscard]] virtual std::expected<void, support::IoError> truncate_to_empty() = 0;
  /// Moves the write position to the start.
  [[nodiscard]] virtual std::expected<void, support::IoError> rewind() = 0;
};

/// A download output over a stdio file, which it does not own: the file
/// must stay open while the output is used.
class FileDownloadOutput final : public DownloadOutput {
 public:
  explicit FileDownloadOutput(std::FILE* file) noexcept : file_(file) {}
  [[nodiscard]] std::expected<void, support::IoError> flush() override;
  [[nodiscard]] std::expected<void, support::IoError> truncate_to_empty() override;
  [[nodiscard]] std::expected<void, support::IoError> rewind() override;

 private:
  std::FILE* file_;
};

/// Flushes, truncates to empty, flushes again and rewinds `output`,
/// stopping at the first step that fails; a failure is logged as a warning
/// under "ferrule::download" with the system's error and not passed on.
/// Blocking: runs on a pool thread.
void empty_output_after_failed_download(DownloadOutput& output);

/// Runs empty_output_after_failed_download on `runtime`'s blocking pool and
/// returns once it is done (or the pool dropped the job).
[[nodiscard]] support::Task<void> empty_failed_download(std::shared_ptr<AsyncRuntime> runtime,
                                                        std::shared_ptr<DownloadOutput> output);

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_DOWNLOAD_OUTPUT_H
