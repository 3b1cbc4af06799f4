// http_client.h - the protocol library's HTTP interface and the records that
// cross it.
//
//   auto response = co_await client->execute(HttpRequest::get(url).header("accept", "*/*"));
//   if (response && response->status_code == 200) ...
//
// Every status, 4xx and 5xx included, comes back as a response; errors are
// reserved for requests that could not be made or read.
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_HTTP_CLIENT_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_HTTP_CLIENT_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::http_clients::http_client {

using ferrule::ferrobase::binary::SharedBytes;

/// An HTTP failure.
class HttpError {
 public:
  explicit HttpError(std::string text) : text_(std::move(text)) {}
  /// The display text.
  [[nodiscard]] std::string message() const { return text_; }

 private:
  std::string text_;
};

/// What a caller asks for. Taken by value by every operation.
///
/// Redirects are followed (at most 10) only where they keep the request's
/// protection: from an https URL only to https URLs; from an http URL to
/// http or https URLs (it was never protected, and an upgrade is welcome).
struct HttpRequest {
  std::string url;
  std::string method;  ///< "GET" or "POST", compared byte for byte
  std::map<std::string, std::string> headers;  ///< one value per name; order unspecified
  std::optional<SharedBytes> body;             ///< sent by POST only
  /// Largest response body this request reads; the adapter's default for
  /// the operation when absent.
  std::optional<std::uint64_t> max_body_bytes;
  /// How long the whole exchange may take, from the start of the request to
  /// its last body byte; the adapter's default for the operation when absent.
  std::optional<std::chrono::milliseconds> time_limit;

  [[nodiscard]] static HttpRequest get(std::string url) { return make(std::move(url), "GET"); }
  [[nodiscard]] static HttpRequest post(std::string url) { return make(std::move(url), "POST"); }
  /// Sets a header; a second value for the same name replaces the first.
  HttpRequest& header(std::string name, std::string value) {
    headers[std::move(name)] = std::move(value);
    return *this;
  }
  /// Sets the largest response body this request reads.
  HttpRequest& with_body_limit(std::uint64_t bytes) {
    max_body_bytes = bytes;
    return *this;
  }
  /// Sets how long the whole exchange may take.
  HttpRequest& with_time_limit(std::chrono::milliseconds limit) {
    time_limit = limit;
    return *this;
  }

 private:
  [[nodiscard]] static HttpRequest make(std::string url, std::string method) {
    HttpRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    return request;
  }
};

/// The final status and the body (response headers are not carried).
struct HttpResponse {
  std::vector<std::uint8_t> body;
  std::uint16_t status_code = 0;
};

/// A source of body bytes pulled by its consumer.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  /// Fills the start of `buffer`; 0 at the end of the body.
  [[nodiscard]] virtual std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) = 0;
};

/// The result of a streaming download: the status and a reader over the
/// body. A body longer than the request's limit makes the read that would
/// pass the limit fail; it never ends early without an error.
struct StreamingDownload {
  std::unique_ptr<BodyReader> reader;  ///< owns the response and its connection
  std::uint16_t status_code = 0;
};

/// How much an adapter's idle connections may hold.
struct PoolFootprint {
  std::optional<std::uint64_t> idle_connections;
  std::optional<std::uint64_t> buffer_bytes;
  std::optional<std::uint64_t> third;  ///< not used by this adapter
};

/// The protocol library's HTTP interface; shared, usable from any thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  /// Runs one whole exchange without blocking the calling task.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<HttpResponse, HttpError>> execute(HttpRequest request) = 0;
  [[nodiscard]] virtual bool supports_streaming_download() const = 0;
  /// Blocking: returns once the response has arrived; the body is pulled
  /// through the reader. Run it on a thread that may block.
  [[nodiscard]] virtual std::expected<StreamingDownload, HttpError> download_stream(HttpRequest request) = 0;
  [[nodiscard]] virtual bool supports_streaming_upload() const = 0;
  /// Blocking: sends `body` (exactly `content_length` bytes) and reads the
  /// response. Run it on a thread that may block.
  [[nodiscard]] virtual std::expected<HttpResponse, HttpError> upload_stream(HttpRequest request,
                                                                            std::unique_ptr<BodyReader> body,
                                                                            std::uint64_t content_length) = 0;
  [[nodiscard]] virtual std::optional<PoolFootprint> pool_footprint() const = 0;
};

}  // namespace ferrule::http_clients::http_client

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_HTTP_CLIENT_H
