// streaming_download.h - one media download: a plain GET of the media URL
// whose body is checked (and decrypted) while it arrives and written to a
// sink, bounded in size by the length the message announces and in time by
// a deadline.
//
//   StreamingDownloadJob job{.output = std::make_unique<MemoryMediaSink>(std::move(lent)),
//                            .url = url,
//                            .mode = EncryptedDownload{media_key, 0, enc_sha256, sha256},
//                            .file_length = announced_length,
//                            .http_client = http};
//   StreamingDownloadResult result = co_await run_download_on_pool(runtime, std::move(job));
//
// The job runs on a thread that may block (the runtime's blocking pool),
// owns everything it uses and sends exactly one result on its reply, with
// the output handed back in every outcome. On a failure the output is
// emptied: it may have received plaintext before the MAC at the end of the
// file was checked, and no unverified byte is left behind.
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_STREAMING_DOWNLOAD_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_STREAMING_DOWNLOAD_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/src/download/download_error.h"
#include "ferrule/ferrobase/src/download/media_sink.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::http_clients::http_client {
class HttpClient;
}  // namespace ferrule::http_clients::http_client

namespace ferrule::ferrobase::download {

/// The largest media file a download accepts: 2 GiB, the largest file the
/// service's media hosts hold. Also the bound when no length is announced.
inline constexpr std::uint64_t kMaxMediaFileLength = 2ULL << 30;
/// Time every download may take whatever its size.
inline constexpr std::chrono::milliseconds kDownloadBaseTime{60'000};
/// The slowest transfer rate a download waits for, in bytes per second,
/// on top of the base time.
inline constexpr std::uint64_t kSlowestDownloadRate = 64 * 1024;
/// The longest any download may take: one hour.
inline constexpr std::chrono::milliseconds kLongestDownloadTime{3'600'000};

/// A body that is the file itself, checked against its SHA-256 (which must
/// be 32 bytes long to ever match).
struct PlaintextDownload {
  std::vector<std::uint8_t> file_sha256;
};

/// A body that is an encrypted media file (media_decrypt.h).
struct EncryptedDownload {
  std::vector<std::uint8_t> media_key;
  /// The media-kind index (media_keys.h).
  std::uint8_t media_type = 0;
  /// SHA-256 of the whole encrypted file, MAC included, when known.
  std::optional<std::vector<std::uint8_t>> file_enc_sha256;
  /// SHA-256 of the plaintext, when known.
  std::optional<std::vector<std::uint8_t>> file_sha256;
};

using DownloadMode = std::variant<PlaintextDownload, EncryptedDownload>;

struct StreamingDownloadResult {
  /// The job's output, handed back in every outcome; emptied on failure.
  std::unique_ptr<MediaSink> output;
  std::expected<void, DownloadError> outcome;
};

struct StreamingDownloadJob {
  /// Where the plaintext goes; reset to empty before the request.
  std::unique_ptr<MediaSink> output;
  /// The full media URL.
  std::string url;
  DownloadMode mode;
  /// The plaintext length the message announces: the body may not be
  /// longer than this length (encrypted: padded, plus the MAC). When
  /// absent, kMaxMediaFileLength bounds it.
  std::optional<std::uint64_t> file_length;
  /// How long the whole download may take, from the request to the last
  /// body byte; default_download_time(body limit) when absent.
  std::optional<std::chrono::milliseconds> time_limit;
  std::shared_ptr<http_clients::http_client::HttpClient> http_client;
  /// What the deadline is measured on; the real clock when null. Must
  /// outlive the job.
  const support::Clock* clock = nullptr;
  runtime::OneShotSender<StreamingDownloadResult> reply;
};

/// The most body bytes `mode` accepts for an announced plaintext length:
/// the length itself for a plaintext body; the length padded to the next
/// whole block (PKCS#7 always adds 1 to 16 bytes) plus the 10-byte MAC
/// for an encrypted one. Fails for a length above kMaxMediaFileLength.
[[nodiscard]] std::expected<std::uint64_t, DownloadError> body_limit_for(
    const DownloadMode& mode, std::optional<std::uint64_t> file_length);

/// kDownloadBaseTime plus the time `body_limit` bytes take at
/// kSlowestDownloadRate, at most kLongestDownloadTime.
[[nodiscard]] std::chrono::milliseconds default_download_time(std::uint64_t body_limit);

/// Runs the download and sends its one result on `job.reply`. Blocking:
/// run it on a pool thread.
void run_streaming_download(StreamingDownloadJob job);

/// Runs `job` (its reply is set here) on `runtime`'s blocking pool and
/// returns its result; a job the pool dropped unrun fails with kind Other
/// and "media download job ended without a result" (its output is lost).
[[nodiscard]] support::Task<StreamingDownloadResult> run_download_on_pool(
    std::shared_ptr<runtime::AsyncRuntime> runtime, StreamingDownloadJob job);

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_STREAMING_DOWNLOAD_H
