// no_http_client.h - an HTTP client that refuses every request, for tests
// whose code under test must not reach the network (the client version is
// overridden, no media moves).
//
//   BotBuilder(store, transports, std::make_shared<NoHttpClient>(), runtime)
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_TESTING_NO_HTTP_CLIENT_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_TESTING_NO_HTTP_CLIENT_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ferrule/http_clients/http-client/src/http_client.h"

namespace ferrule::http_clients::http_client::testing {

class NoHttpClient final : public HttpClient {
 public:
  ferrule::ferrobase::support::Task<std::expected<HttpResponse, HttpError>> execute(HttpRequest) override {
    co_return std::unexpected(refused());
  }
  bool supports_streaming_download() const override { return false; }
  std::expected<StreamingDownload, HttpError> download_stream(HttpRequest) override {
    return std::unexpected(refused());
  }
  bool supports_streaming_upload() const override { return false; }
  std::expected<HttpResponse, HttpError> upload_stream(HttpRequest, std::unique_ptr<BodyReader>,
                                                       std::uint64_t) override {
    return std::unexpected(refused());
  }
  std::optional<PoolFootprint> pool_footprint() const override { return std::nullopt; }

 private:
  static HttpError refused() { return HttpError("no HTTP in this test"); }
};

}  // namespace ferrule::http_clients::http_client::testing

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_TESTING_NO_HTTP_CLIENT_H
