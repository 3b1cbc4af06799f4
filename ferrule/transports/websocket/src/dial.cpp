// dial.cpp - endpoint parsing, cancellable name resolution and time limits.
#include "ferrule/transports/websocket/src/dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace ferrule::transports::websocket {

using ferrule::ferrobase::transport::TransportConnection;
using ferrule::ferrobase::transport::TransportError;

template ferrule::ferrobase::support::Task<std::optional<std::expected<TransportConnection, TransportError>>> within_time_limit(
    ferrule::ferrobase::support::Task<std::expected<TransportConnection, TransportError>>, std::chrono::milliseconds);

std::expected<Endpoint, std::string> parse_endpoint(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(parsed.error().message());
  const auto& uri = *parsed;
  Endpoint endpoint;
  endpoint.scheme = std::string(uri.scheme());
  endpoint.secure = endpoint.scheme == "wss";
  endpoint.host = uri.host_address();
  endpoint.has_port = uri.has_port();
  endpoint.port = endpoint.has_port ? uri.port_number() : (endpoint.secure ? 443 : 80);
  endpoint.host_header = endpoint.has_port ? std::string(uri.encoded_host_and_port())
                                           : std::string(uri.encoded_host());
  endpoint.target = uri.encoded_path().empty() ? std::string("/") : std::string(uri.encoded_path());
  if (uri.has_query()) endpoint.target += "?" + std::string(uri.encoded_query());
  return endpoint;
}

bool is_valid_header_value(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 32 || byte == 127) return false;
  }
  return true;
}

std::string describe_time_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

ferrule::ferrobase::support::Task<std::expected<std::vector<asio::ip::tcp::endpoint>, std::error_code>> resolve_host(
    std::string host, std::uint16_t port) {
  using asio::ip::tcp;
  co_await asio::this_coro::throw_if_cancelled(false);
  boost::system::error_code literal_error;
  const auto literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};

  // Asio's resolver cannot be cancelled while getaddrinfo runs; the look-up
  // reports into a channel, and only the wait for the channel is cancelled.
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, tcp::resolver::results_type)>;
  const auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  auto resolver = std::make_shared<tcp::resolver>(executor);
  resolver->async_resolve(host, std::to_string(port),
                          [channel, resolver](boost::system::error_code ec, tcp::resolver::results_type results) {
                            (void)channel->try_send(ec, std::move(results));
                          });
  auto [ec, results] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(std::error_code(ec));
  std::vector<tcp::endpoint> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint());
  co_return addresses;
}

}  // namespace ferrule::transports::websocket
