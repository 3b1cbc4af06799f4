// jobs.h - the application's own background jobs.
//
// Features:
//  [x] "clock-format": the process-wide clock format, computed ahead of use
//  [x] "geolocation": the location layer (unavailable here) within 30 s
//  [x] the PDF page count of a document preview (64 MiB at most)
//  [x] GIF preview file names and the 10 MiB preview limit
//  (the "font-scan" thread lives with the theme: framework/theme/font_scan.h)
//  [ ] app lock, voice recording and stretching, wallpaper, video-note
//      rehearsal, media pause, notification sound: run with start_job_thread
//      by their features
#ifndef SRC_BACKGROUND_JOBS_H
#define SRC_BACKGROUND_JOBS_H

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/shell/waker.h"
#include "src/background/hand_over.h"

namespace orvo::background {

// [SECTION] clock format

/// Starts "clock-format", which forces the process-wide clock format.
[[nodiscard]] std::thread start_clock_format_thread();

// [SECTION] geolocation

struct Position {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;
};
using LocationOutcome = std::expected<Position, std::string>;

/// How long a location request may take.
inline constexpr std::chrono::seconds kLocateDeadline{30};

/// Asks the system's location layer for the position, waiting until
/// `deadline` at most. Linux here has no location service the program may
/// use, so the answer is "the location service is unavailable".
[[nodiscard]] LocationOutcome locate(std::chrono::steady_clock::time_point deadline);

/// Starts "geolocation": one request, outcome on `reply`, then a wake-up.
[[nodiscard]] std::thread start_geolocation_thread(ReplySender<LocationOutcome> reply, framework::shell::Waker waker);

// [SECTION] PDF page count of a preview

/// Files larger than this are not counted (and not read).
inline constexpr std::uint64_t kPdfCountLimit = 67'108'864;

/// The page count of the PDF at `path`: none when it cannot be read, is
/// larger than 64 MiB or has no count.
[[nodiscard]] std::optional<std::uint32_t> count_pdf_file(const std::filesystem::path& path);

/// Starts the unnamed page-count thread: stores the outcome in `cell` (when
/// it is still empty) and calls `repaint` when a count was found.
[[nodiscard]] std::thread start_pdf_count_thread(std::filesystem::path path,
                                                 std::shared_ptr<OnceCell<std::optional<std::uint32_t>>> cell,
                                                 std::function<void()> repaint);

// [SECTION] GIF previews

/// A GIF preview body larger than this is not kept.
inline constexpr std::size_t kMaxPreviewBytes = 10'485'760;

/// The text with every character other than an ASCII letter or digit
/// replaced by "_" (one "_" per character, not per byte).
[[nodiscard]] std::string safe_file_token(std::string_view text);
/// The file name of a result's preview: its safe token and ".jpg".
[[nodiscard]] std::string preview_file_name(std::string_view result_id);
/// The in-memory address of a result's preview.
[[nodiscard]] std::string preview_address(std::string_view result_id);

}  // namespace orvo::background

#endif  // SRC_BACKGROUND_JOBS_H
