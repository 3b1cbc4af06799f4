#include "ferrule/http_clients/http-client/tests/http_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace ferrule_http_client::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
std::vector<std::string> split_path(const std::string& target) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(target);
  while (std::getline(in, part, '/'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}
}  // namespace

struct HttpServer::Impl {
  Impl() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept_thread = std::thread([this] { accept_loop(); });
  }
  ~Impl() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    boost::system::error_code ec;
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
      boost::system::error_code ec;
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
    serve_requests(socket);
    const std::lock_guard lock(mutex);
    std::erase(open_sockets, &socket);
  }

  void serve_requests(tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(boost::none);
      http::read_header(socket, buffer, parser, ec);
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
        http::read(socket, buffer, parser, ec);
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
      if (!respond(socket, seen)) return;
      if (!keep_alive) return;
    }
  }

  bool write_head(tcp::socket& socket, unsigned status, std::uint64_t length, const std::string& extra = "") {
    const auto head = fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\n{}\r\n", status, length, extra);
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(head), ec);
    return !ec;
  }

  bool write_filler(tcp::socket& socket, std::uint64_t size) {
    const std::string chunk(64 * 1024, 'b');
    boost::system::error_code ec;
    while (size > 0) {
      const auto n = std::min<std::uint64_t>(size, chunk.size());
      asio::write(socket, asio::buffer(chunk.data(), n), ec);
      if (ec) return false;
      size -= n;
    }
    return true;
  }

  bool respond(tcp::socket& socket, const SeenRequest& seen) {
    const auto parts = split_path(seen.target);
    const auto route = parts.empty() ? std::string() : parts[0];
    if (route == "status" && parts.size() == 3) {
      const auto size = std::stoull(parts[2]);
      return write_head(socket, std::stoul(parts[1]), size) && write_filler(socket, size);
    }
    if (route == "truncate" && parts.size() == 4) {
      write_head(socket, std::stoul(parts[1]), std::stoull(parts[2]));
      write_filler(socket, std::stoull(parts[3]));
      return false;  // close
    }
    if (route == "stall") {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stopping; });
      return false;
    }
    if (route == "slow" && parts.size() == 2) {
      {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(std::stoul(parts[1])), [&] { return stopping; });
      }
      const bool ok = write_head(socket, 200, 4) && write_filler(socket, 0);
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(std::string("done")), ec);
      if (ok && !ec) ++slow_count;
      return ok && !ec;
    }
    if (route == "echo") {
      std::string text = fmt::format("{} {}\n", seen.method, seen.target);
      for (const auto& [name, value] : seen.headers) text += fmt::format("{}: {}\n", name, value);
      text += "\n" + seen.body;
      boost::system::error_code ec;
      if (!write_head(socket, 200, text.size())) return false;
      asio::write(socket, asio::buffer(text), ec);
      return !ec;
    }
    if (route == "count") {
      const auto text = std::to_string(seen.body_bytes);
      boost::system::error_code ec;
      if (!write_head(socket, 200, text.size())) return false;
      asio::write(socket, asio::buffer(text), ec);
      return !ec;
    }
    if (route == "redirect") return write_head(socket, 302, 0, "Location: /status/200/5\r\n");
    return write_head(socket, 404, 0);
  }

  asio::io_context io;
  tcp::acceptor acceptor;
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

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string HttpServer::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port(), path); }
std::vector<SeenRequest> HttpServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->seen_requests;
}
int HttpServer::slow_answers() const { return impl_->slow_count.load(); }
int HttpServer::connections() const { return impl_->connection_count.load(); }

}  // namespace ferrule_http_client::testing
