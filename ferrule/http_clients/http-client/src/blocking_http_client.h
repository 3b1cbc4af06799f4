// blocking_http_client.h - the HttpClient over a blocking HTTP/1.1 client
// (libcurl). `execute` hands each whole exchange to a blocking pool and
// awaits it, so the calling task never blocks; the streaming operations run
// on the calling thread.
//
//   auto http = ferrule_http_client::BlockingHttpClient::make_default();
//   auto app_http = ferrule_http_client::BlockingHttpClient::with_agent(app_agent);
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_BLOCKING_HTTP_CLIENT_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_BLOCKING_HTTP_CLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "ferrule/http_clients/http-client/src/http_agent.h"
#include "ferrule/http_clients/http-client/src/http_client.h"

namespace ferrule_http_client {

/// Largest body read by the adapter: 2 GiB.
inline constexpr std::uint64_t kMaxBodySize = 2'147'483'648ULL;
/// Most bytes of a response body outside 200..299 that are read.
inline constexpr std::uint64_t kMaxErrorBodySize = 65'536;

struct BlockingOptions {
  std::uint64_t max_body_size = kMaxBodySize;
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

  /// Errors: "Unsupported HTTP method: {}" and the HTTP client's own.
  [[nodiscard]] ferrule_support::Task<std::expected<HttpResponse, HttpError>> execute(HttpRequest request) override;
  [[nodiscard]] bool supports_streaming_download() const override { return true; }
  /// Errors: "Streaming only supports GET, got: {}" and the HTTP client's.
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

}  // namespace ferrule_http_client

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_BLOCKING_HTTP_CLIENT_H
