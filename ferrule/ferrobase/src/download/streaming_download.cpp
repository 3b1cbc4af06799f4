#include "ferrule/ferrobase/src/download/streaming_download.h"

#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/ferrobase/src/download/media_stream_decryptor.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/http_clients/http-client/src/http_client.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

namespace ferrule::ferrobase::download {
namespace {

using http_clients::http_client::BodyReader;
using http_clients::http_client::HttpRequest;

constexpr std::uint64_t kCipherBlock = 16;
constexpr std::uint64_t kMacBytes = 10;

std::unexpected<DownloadError> fail(support::GeneralError error) {
  return std::unexpected(DownloadError{DownloadErrorKind::Other, std::move(error)});
}

std::unexpected<DownloadError> fail(std::string text) {
  return fail(support::GeneralError::msg(std::move(text)));
}

/// Any failure other than a status: kind Other.
DownloadError other(support::GeneralError error) {
  return DownloadError{DownloadErrorKind::Other, std::move(error)};
}

DownloadError http_failure(http_clients::http_client::HttpError error) {
  return other(support::GeneralError::from(std::move(error)));
}

DownloadError sink_failure(support::IoError error) {
  return other(support::GeneralError::context("writing the downloaded media", std::move(error)));
}

support::Clock::TimePoint now_on(const support::Clock* clock) {
  return clock != nullptr ? clock->now() : std::chrono::steady_clock::now();
}

/// The body, read through a bound on its length and a deadline: a read
/// never asks for more than one byte past the bound, and the first byte
/// past it, or a read that returns after the deadline, ends the download.
/// A read that stalls is ended by the HTTP client's own time limit, which
/// is the same as the deadline.
class BoundedBody {
 public:
  /// `deadline` is measured on `clock` (the real clock when null) and was
  /// set when the request started.
  BoundedBody(BodyReader& reader, std::uint64_t limit, const support::Clock* clock,
              std::chrono::milliseconds time_limit, support::Clock::TimePoint deadline)
      : reader_(reader), limit_(limit), clock_(clock), time_limit_(time_limit), deadline_(deadline) {}

  /// Fills the start of `buffer` (never empty); 0 at the end of the body.
  [[nodiscard]] std::expected<std::size_t, DownloadError> read(std::span<std::uint8_t> buffer) {
    const std::uint64_t allowed = limit_ - received_ + 1;
    if (buffer.size() > allowed) buffer = buffer.first(static_cast<std::size_t>(allowed));
    ORVO_TRY_MAP(count, reader_.read(buffer), http_failure);
    if (count > buffer.size()) return fail("the HTTP client delivered more bytes than asked for");
    received_ += count;
    if (received_ > limit_)
      return fail("Media body is longer than announced: more than " + std::to_string(limit_) + " bytes");
    if (now() > deadline_)
      return fail("Media download took longer than its time limit of " + std::to_string(time_limit_.count()) +
                  " ms");
    return count;
  }

 private:
  [[nodiscard]] support::Clock::TimePoint now() const { return now_on(clock_); }

  BodyReader& reader_;
  std::uint64_t limit_;
  std::uint64_t received_ = 0;
  const support::Clock* clock_;
  std::chrono::milliseconds time_limit_;
  support::Clock::TimePoint deadline_;
};

std::expected<void, DownloadError> read_plaintext(BoundedBody& body, const PlaintextDownload& mode,
                                                  MediaSink& sink) {
  libsignal::crypto::Digest digest(libsignal::crypto::HashAlgorithm::Sha256);
  std::array<std::uint8_t, MediaStreamDecryptor::kStepBytes> buffer{};
  for (;;) {
    ORVO_TRY(count, body.read(buffer));
    if (count == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), count));
    ORVO_TRY_VOID_MAP(sink.append(std::span<const std::uint8_t>(buffer.data(), count)), sink_failure);
  }
  const auto actual = digest.finalize();
  if (mode.file_sha256.size() != actual.size() ||
      !std::equal(actual.begin(), actual.end(), mode.file_sha256.begin()))
    return fail("SHA-256 mismatch for plaintext media");
  return {};
}

std::expected<void, DownloadError> read_encrypted(BoundedBody& body, const EncryptedDownload& mode,
                                                  MediaSink& sink) {
  ORVO_TRY_MAP(
      decryptor,
      MediaStreamDecryptor::create(mode.media_key, mode.media_type, mode.file_enc_sha256, mode.file_sha256),
      other);
  for (;;) {
    ORVO_TRY(count, body.read(decryptor.free_space()));
    if (count == 0) break;
    ORVO_TRY_VOID_MAP(decryptor.commit(count, sink), other);
  }
  ORVO_TRY_VOID_MAP(decryptor.finish(sink), other);
  return {};
}

std::expected<void, DownloadError> download_into(StreamingDownloadJob& job, MediaSink& sink) {
  ORVO_TRY_VOID_MAP(sink.reset(), sink_failure);
  if (!job.http_client) return fail("no HTTP client for the media download");
  ORVO_TRY(limit, body_limit_for(job.mode, job.file_length));
  const auto time_limit = job.time_limit.value_or(default_download_time(limit));
  const auto deadline = now_on(job.clock) + time_limit;
  auto request = HttpRequest::get(job.url).with_body_limit(limit).with_time_limit(time_limit);
  // Dropping the download (its reader) closes the connection on every path.
  ORVO_TRY_MAP(download, job.http_client->download_stream(std::move(request)), http_failure);
  if (download.status_code >= 300) return std::unexpected(classify_download_status(download.status_code));
  if (!download.reader) return fail("the HTTP client returned no body reader");
  BoundedBody body(*download.reader, limit, job.clock, time_limit, deadline);
  if (const auto* plaintext = std::get_if<PlaintextDownload>(&job.mode)) {
    ORVO_TRY_VOID(read_plaintext(body, *plaintext, sink));
  } else {
    ORVO_TRY_VOID(read_encrypted(body, std::get<EncryptedDownload>(job.mode), sink));
  }
  download.reader.reset();
  ORVO_TRY_VOID_MAP(sink.complete(), sink_failure);
  return {};
}

}  // namespace

std::expected<std::uint64_t, DownloadError> body_limit_for(const DownloadMode& mode,
                                                           std::optional<std::uint64_t> file_length) {
  if (file_length && *file_length > kMaxMediaFileLength)
    return fail("announced media length " + std::to_string(*file_length) +
                " is above the largest accepted, " + std::to_string(kMaxMediaFileLength) + " bytes");
  const std::uint64_t length = file_length.value_or(kMaxMediaFileLength);
  if (std::holds_alternative<PlaintextDownload>(mode)) return length;
  return (length / kCipherBlock + 1) * kCipherBlock + kMacBytes;
}

std::chrono::milliseconds default_download_time(std::uint64_t body_limit) {
  const std::uint64_t transfer_ms = body_limit / kSlowestDownloadRate * 1000;
  const std::uint64_t total_ms = static_cast<std::uint64_t>(kDownloadBaseTime.count()) + transfer_ms;
  return std::min(kLongestDownloadTime,
                  std::chrono::milliseconds(static_cast<std::int64_t>(
                      std::min<std::uint64_t>(total_ms, std::numeric_limits<std::int64_t>::max()))));
}

void run_streaming_download(StreamingDownloadJob job) {
  StreamingDownloadResult result{std::move(job.output), {}};
  if (!result.output) {
    result.outcome = fail("no output for the media download");
  } else {
    result.outcome = download_into(job, *result.output);
    if (!result.outcome) {
      const auto emptied = result.output->reset();
      if (!emptied)
        support::logger_for("ferrule::download")
            ->warn(
                "Failed to empty the output of a failed media download: {}. It may still hold unverified "
                "bytes.",
                emptied.error().message());
    }
  }
  // Nobody waits any more when the receiver is gone: the result is dropped.
  static_cast<void>(job.reply.send(std::move(result)));
}

support::Task<StreamingDownloadResult> run_download_on_pool(std::shared_ptr<runtime::AsyncRuntime> runtime,
                                                            StreamingDownloadJob job) {
  auto [sender, receiver] = runtime::make_one_shot<StreamingDownloadResult>(runtime->executor());
  job.reply = std::move(sender);
  runtime->submit_blocking([job = std::move(job)]() mutable { run_streaming_download(std::move(job)); });
  const auto outcome = co_await receiver.wait();
  static_cast<void>(outcome);
  auto result = receiver.take();
  if (!result) co_return StreamingDownloadResult{nullptr, fail("media download job ended without a result")};
  co_return std::move(*result);
}

}  // namespace ferrule::ferrobase::download
