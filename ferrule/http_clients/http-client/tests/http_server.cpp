#include "ferrule/http_clients/http-client/tests/http_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "ferrule/transports/websocket/tests/support/test_certs.h"

namespace ferrule::http_clients::http_client::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::vector<std::string> split_path(const std::string& target) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(target);
  while (std::getline(in, part, '/'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

/// A blocking byte stream, plain or TLS, behind one type, so that Beast's
/// HTTP reading is compiled once. Meets SyncReadStream and SyncWriteStream;
/// each call uses the first buffer of a sequence.
class SyncStream {
 public:
  virtual ~SyncStream() = default;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return read_one(*asio::buffer_sequence_begin(buffers), ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    return write_one(*asio::buffer_sequence_begin(buffers), ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    const auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  virtual std::size_t read_one(asio::mutable_buffer buffer, error_code& ec) = 0;
  virtual std::size_t write_one(asio::const_buffer buffer, error_code& ec) = 0;
};

class PlainStream final : public SyncStream {
 public:
  explicit PlainStream(tcp::socket& socket) : socket_(socket) {}

 private:
  std::size_t read_one(asio::mutable_buffer buffer, error_code& ec) override { return socket_.read_some(buffer, ec); }
  std::size_t write_one(asio::const_buffer buffer, error_code& ec) override { return socket_.write_some(buffer, ec); }
  tcp::socket& socket_;
};

class TlsStream final : public SyncStream {
 public:
  TlsStream(tcp::socket& socket, ssl::context& context) : stream_(socket, context) {}
  [[nodiscard]] bool handshake() {
    error_code ec;
    stream_.handshake(ssl::stream_base::server, ec);
    return !ec;
  }

 private:
  std::size_t read_one(asio::mutable_buffer buffer, error_code& ec) override { return stream_.read_some(buffer, ec); }
  std::size_t write_one(asio::const_buffer buffer, error_code& ec) override { return stream_.write_some(buffer, ec); }
  ssl::stream<tcp::socket&> stream_;
};

}  // namespace

struct HttpServer::Impl {
  explicit Impl(Tls tls_mode)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        context(ssl::context::tls_server),
        tls(tls_mode) {
    if (tls == Tls::On) {
      const auto cert = ferrule::transports::websocket::testing::server_cert_pem();
      const auto key = ferrule::transports::websocket::testing::server_key_pem();
      context.use_certificate_chain(asio::buffer(cert));
      context.use_private_key(asio::buffer(key), ssl::context::pem);
    }
    accept_thread = std::thread([this] { accept_loop(); });
  }
  ~Impl() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    error_code ec;
    {
      // Wakes the blocking accept, which then sees `stopping`.
      asio::io_context waker_io;
      tcp::socket waker(waker_io);
      waker.connect(acceptor.local_endpoint(), ec);
      if (accept_thread.joinable()) accept_thread.join();
    }
    acceptor.close(ec);
    {
      const std::lock_guard lock(mutex);
      for (auto* socket : open_sockets) socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& t : connection_threads) t.join();
  }

  void accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      ++connection_count;
      const std::lock_guard lock(mutex);
      if (stopping) return;
      connection_threads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    {
      const std::lock_guard lock(mutex);
      if (stopping) return;
      open_sockets.push_back(&socket);
    }
    if (tls == Tls::On) {
      TlsStream stream(socket, context);
      if (stream.handshake()) serve_requests(stream);
    } else {
      PlainStream stream(socket);
      serve_requests(stream);
    }
    const std::lock_guard lock(mutex);
    std::erase(open_sockets, &socket);
  }

  void serve_requests(SyncStream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(boost::none);
      http::read_header(stream, buffer, parser, ec);
      if (ec) return;
      SeenRequest seen;
      seen.method = std::string(parser.get().method_string());
      seen.target = std::string(parser.get().target());
      for (const auto& field : parser.get())
        seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      // The body, in chunks.
      std::vector<char> chunk(64 * 1024);
      while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        http::read(stream, buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return;
        const auto n = chunk.size() - parser.get().body().size;
        seen.body_bytes += n;
        if (seen.body.size() < (1u << 20)) seen.body.append(chunk.data(), std::min<std::size_t>(n, (1u << 20) - seen.body.size()));
      }
      const bool keep_alive = parser.get().keep_alive();
      {
        const std::lock_guard lock(mutex);
        seen_requests.push_back(seen);
      }
      if (!respond(stream, seen)) return;
      if (!keep_alive) return;
    }
  }

  static bool write_text(SyncStream& stream, const std::string& text) {
    error_code ec;
    asio::write(stream, asio::buffer(text), ec);
    return !ec;
  }

  static bool write_head(SyncStream& stream, unsigned status, std::uint64_t length, const std::string& extra = "") {
    return write_text(stream, fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\n{}\r\n", status, length, extra));
  }

  static bool write_filler(SyncStream& stream, std::uint64_t size) {
    const std::string chunk(64 * 1024, 'b');
    error_code ec;
    while (size > 0) {
      const auto n = std::min<std::uint64_t>(size, chunk.size());
      asio::write(stream, asio::buffer(chunk.data(), n), ec);
      if (ec) return false;
      size -= n;
    }
    return true;
  }

  /// Waits `duration` or until the server stops; false when it stops.
  bool pause_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, duration, [&] { return stopping; });
  }

  bool respond(SyncStream& stream, const SeenRequest& seen) {
    const auto parts = split_path(seen.target);
    const auto route = parts.empty() ? std::string() : parts[0];
    if (route == "status" && parts.size() == 3) {
      const auto size = std::stoull(parts[2]);
      return write_head(stream, std::stoul(parts[1]), size) && write_filler(stream, size);
    }
    if (route == "truncate" && parts.size() == 4) {
      (void)(write_head(stream, std::stoul(parts[1]), std::stoull(parts[2])) && write_filler(stream, std::stoull(parts[3])));
      return false;  // close
    }
    if (route == "stall") {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stopping; });
      return false;
    }
    if (route == "slow" && parts.size() == 2) {
      if (!pause_for(std::chrono::milliseconds(std::stoul(parts[1])))) return false;
      const bool ok = write_head(stream, 200, 4) && write_text(stream, "done");
      if (ok) ++slow_count;
      return ok;
    }
    if (route == "trickle" && parts.size() == 3) {
      const auto interval = std::chrono::milliseconds(std::stoul(parts[1]));
      const auto size = std::stoull(parts[2]);
      if (!write_head(stream, 200, size)) return false;
      for (std::uint64_t i = 0; i < size; ++i) {
        if (!pause_for(interval) || !write_text(stream, "t")) return false;
      }
      return true;
    }
    if (route == "echo") {
      std::string text = fmt::format("{} {}\n", seen.method, seen.target);
      for (const auto& [name, value] : seen.headers) text += fmt::format("{}: {}\n", name, value);
      text += "\n" + seen.body;
      return write_head(stream, 200, text.size()) && write_text(stream, text);
    }
    if (route == "count") {
      const auto text = std::to_string(seen.body_bytes);
      return write_head(stream, 200, text.size()) && write_text(stream, text);
    }
    if (route == "redirect") return write_head(stream, 302, 0, "Location: /status/200/5\r\n");
    if (route == "redirect-to" && parts.size() == 3) {
      return write_head(stream, 302, 0, fmt::format("Location: {}://127.0.0.1:{}/status/200/5\r\n", parts[1], parts[2]));
    }
    return write_head(stream, 404, 0);
  }

  asio::io_context io;
  tcp::acceptor acceptor;
  ssl::context context;
  Tls tls;
  std::thread accept_thread;
  std::vector<std::thread> connection_threads;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<tcp::socket*> open_sockets;
  std::vector<SeenRequest> seen_requests;
  std::atomic<int> slow_count{0};
  std::atomic<int> connection_count{0};
};

HttpServer::HttpServer(Tls tls) : impl_(std::make_unique<Impl>(tls)) {}
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string HttpServer::url(const std::string& path) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls == Tls::On ? "https" : "http", port(), path);
}
std::vector<SeenRequest> HttpServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->seen_requests;
}
int HttpServer::slow_answers() const { return impl_->slow_count.load(); }
int HttpServer::connections() const { return impl_->connection_count.load(); }

}  // namespace ferrule::http_clients::http_client::testing
