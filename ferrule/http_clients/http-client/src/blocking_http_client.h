// blocking_http_client.h - the HttpClient over a blocking HTTP/1.1 client
// (libcurl). `execute` hands each whole exchange to a blocking pool and
// awaits it, so the calling task never blocks; the streaming operations run
// on the calling thread.
//
//   auto http = ferrule::http_clients::http_client::BlockingHttpClient::make_default();
//   auto app_http = ferrule::http_clients::http_client::BlockingHttpClient::with_agent(app_agent);
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_BLOCKING_HTTP_CLIENT_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_BLOCKING_HTTP_CLIENT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "ferrule/http_clients/http-client/src/http_agent.h"
#include "ferrule/http_clients/http-client/src/http_client.h"

namespace ferrule::http_clients::http_client {

/// Largest body that execute (and the answer to an upload) reads into
/// memory when the request sets no limit: 4 MiB. The protocol library reads
/// only small documents this way (the client-version script, JSON answers of
/// the media servers, error pages); media, and anything else that may be
/// large, goes through download_stream, which holds no body in memory.
inline constexpr std::uint64_t kDefaultBodyLimit = 4ULL << 20;
/// Largest in-memory body a request may ask execute for: 64 MiB. A larger
/// limit is refused before any connection: such bodies must stream.
inline constexpr std::uint64_t kMaxInMemoryBodyLimit = 64ULL << 20;
/// Largest body download_stream delivers when the request sets no limit:
/// 2 GiB, the largest file the service's media servers hold.
inline constexpr std::uint64_t kDefaultStreamBodyLimit = 2ULL << 30;
/// Most bytes of a response body outside 200..299 that are read.
inline constexpr std::uint64_t kMaxErrorBodySize = 65'536;
/// Time a whole execute exchange (or the answer to an upload) may take when
/// the request sets no limit: 30 s. Small documents on a working link arrive
/// within a few seconds; the limit also bounds how long an exchange whose
/// caller gave up keeps a thread of the pool.
inline constexpr std::chrono::milliseconds kDefaultTimeLimit{30'000};
/// Time a whole streaming transfer may take when the request sets no limit:
/// one hour, which carries the largest file at 600 KB/s. Callers that know
/// the size set a limit of their own.
inline constexpr std::chrono::milliseconds kDefaultStreamTimeLimit{3'600'000};

/// Per-client defaults; each request may set its own limits.
struct BlockingOptions {
  std::uint64_t body_limit = kDefaultBodyLimit;
  std::uint64_t stream_body_limit = kDefaultStreamBodyLimit;
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  std::chrono::milliseconds stream_time_limit = kDefaultStreamTimeLimit;
  bool report_pool_footprint = true;
  /// Threads of the adapter's blocking pool (concurrent exchanges of execute).
  std::size_t pool_threads = 8;
};

class BlockingHttpClient final : public HttpClient {
 public:
  BlockingHttpClient(HttpAgent agent, BlockingOptions options);
  ~BlockingHttpClient() override;

  /// With an agent of its own; reports its pool footprint.
  [[nodiscard]] static std::shared_ptr<BlockingHttpClient> make_default();
  /// Around the application's agent (its proxy setting); no footprint.
  [[nodiscard]] static std::shared_ptr<BlockingHttpClient> with_agent(HttpAgent agent);

  /// Errors: "Unsupported HTTP method: {}", a body limit above
  /// kMaxInMemoryBodyLimit, a body over the limit, the time limit, and the
  /// HTTP client's own.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<HttpResponse, HttpError>> execute(HttpRequest request) override;
  [[nodiscard]] bool supports_streaming_download() const override { return true; }
  /// Errors: "Streaming only supports GET, got: {}", the time limit and the
  /// HTTP client's; reading past the body limit fails.
  [[nodiscard]] std::expected<StreamingDownload, HttpError> download_stream(HttpRequest request) override;
  [[nodiscard]] bool supports_streaming_upload() const override { return true; }
  /// Errors: "Upload streaming only supports POST, got: {}" and the HTTP
  /// client's (a failing reader, or one that delivers more than declared).
  [[nodiscard]] std::expected<HttpResponse, HttpError> upload_stream(HttpRequest request,
                                                                    std::unique_ptr<BodyReader> body,
                                                                    std::uint64_t content_length) override;
  [[nodiscard]] std::optional<PoolFootprint> pool_footprint() const override;

  /// Whether a request may have left a kept-alive connection in the pool.
  [[nodiscard]] bool pool_used() const noexcept { return pool_used_->load(std::memory_order_relaxed); }

 private:
  struct Pool;
  HttpAgent agent_;
  BlockingOptions options_;
  std::shared_ptr<std::atomic<bool>> pool_used_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace ferrule::http_clients::http_client

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_BLOCKING_HTTP_CLIENT_H
