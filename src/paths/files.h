// files.h - atomic replacement of small files that must never be seen
// half-written (settings, the account list, a chat wallpaper).
//
// The new content goes to a temporary file in the target's folder, is flushed
// to disk and then renamed over the target; the folder is flushed after the
// rename. A reader finds either the whole old file or the whole new one.
#ifndef SRC_PATHS_FILES_H
#define SRC_PATHS_FILES_H

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/support/io_error.h"

namespace orvo::paths {

/// A file opened for writing; closed on destruction.
class OpenFile {
 public:
  explicit OpenFile(int fd) noexcept : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  /// Writes all of `bytes`, retrying interrupted and short writes.
  [[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> write_all(std::span<const std::byte> bytes);
  /// Flushes the file's data to disk.
  [[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> sync();
  /// Closes the file, reporting a failure of the close itself.
  [[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> close();

 private:
  int fd_;
};

/// "." + file name + "." + process id + "." + counter + ".tmp" in the target's
/// folder. Each call takes the next value of one process-wide counter.
[[nodiscard]] std::filesystem::path temp_path_for(const std::filesystem::path& target);

/// Creates `path` for writing; fails when it exists already.
[[nodiscard]] std::expected<OpenFile, ferrule::ferrobase::support::IoError> create_for_write(const std::filesystem::path& path);

/// Renames `temporary` over `target` and flushes the folder, so the move has
/// reached the disk when this returns.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> replace_file(const std::filesystem::path& temporary,
                                                        const std::filesystem::path& target);

/// Writes `bytes` as the new content of `target` (creating its folders).
/// On any failure the old target is untouched and no temporary file remains.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> write_atomically(const std::filesystem::path& target,
                                                            std::span<const std::byte> bytes);
/// The same for text.
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::IoError> write_atomically(const std::filesystem::path& target,
                                                            std::string_view text);

}  // namespace orvo::paths

#endif  // SRC_PATHS_FILES_H
