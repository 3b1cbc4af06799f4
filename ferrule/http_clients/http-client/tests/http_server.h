// http_server.h - a small HTTP/1.1 server on loopback for the adapter's
// tests, plain or over TLS (with the test authority's certificate for
// localhost and 127.0.0.1). Each connection is served on a thread of its
// own; routes:
//   /status/{code}/{size}               a body of `size` bytes 'b', streamed
//   /truncate/{code}/{declared}/{sent}  declares more than it sends, closes
//   /stall                              reads the request, never answers
//   /slow/{ms}                          answers "done" after `ms`
//   /trickle/{ms}/{size}                a body of `size` bytes, one every `ms`
//   /echo                               answers the request head and body
//   /count                              answers the number of body bytes
//   /redirect                           302 to /status/200/5
//   /redirect-to/{scheme}/{port}        302 to {scheme}://127.0.0.1:{port}/status/200/5
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_TESTS_HTTP_SERVER_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_TESTS_HTTP_SERVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ferrule::http_clients::http_client::testing {

/// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t body_bytes = 0;
  std::string body;  ///< kept up to 1 MiB
};

class HttpServer {
 public:
  enum class Tls { Off, On };
  explicit HttpServer(Tls tls = Tls::Off);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  /// "http://127.0.0.1:{port}{path}", or https with TLS.
  [[nodiscard]] std::string url(const std::string& path) const;
  /// Requests seen so far, in arrival order.
  [[nodiscard]] std::vector<SeenRequest> requests() const;
  /// Number of /slow answers written completely.
  [[nodiscard]] int slow_answers() const;
  /// Number of TCP connections accepted.
  [[nodiscard]] int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrule::http_clients::http_client::testing

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_TESTS_HTTP_SERVER_H
