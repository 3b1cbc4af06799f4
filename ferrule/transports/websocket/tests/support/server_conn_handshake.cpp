// server_conn_handshake.cpp - the test server's side of the upgrade: reading
// the request, accepting or refusing it.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "ferrule/transports/websocket/tests/support/server_conn.h"

namespace ferrule::transports::websocket::testing {

namespace http = boost::beast::http;

Conn::Conn(detail::AnyStream stream) : ws_(std::move(stream)) {
  ws_.read_message_max(0);  // no limit: tests send the largest messages
}

Task<std::optional<std::string>> Conn::accept() {
  http::request<http::string_body> request;
  auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer_, request, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  std::string head;
  head += std::string(request.method_string()) + " " + std::string(request.target()) + " HTTP/1.1\r\n";
  for (const auto& field : request) head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
  auto [accept_error] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (accept_error) co_return std::nullopt;
  co_return head;
}

Task<bool> Conn::reject(unsigned status) {
  http::request<http::string_body> request;
  auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer_, request, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return false;
  http::response<http::string_body> response{static_cast<http::status>(status), 11};
  response.body() = "no";
  response.prepare_payload();
  auto [write_error, written] =
      co_await http::async_write(ws_.next_layer(), response, asio::as_tuple(asio::use_awaitable));
  co_return !write_error;
}

}  // namespace ferrule::transports::websocket::testing
