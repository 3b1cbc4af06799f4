#include "src/proxy/tunnel.h"

#include <array>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/support/try.h"

namespace orvo::proxy {
namespace {

using ferrule::ferrobase::support::IoKind;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using Result = std::expected<TcpSocket, IoError>;

/// The error of a stream that ended before the expected bytes.
IoError early_eof() { return IoError::of_kind(IoKind::UnexpectedEof, "early eof"); }

IoError io_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return early_eof();
  return IoError::from(std::error_code(ec));
}

/// Reads exactly `size` bytes.
ferrule::ferrobase::support::Task<std::expected<std::string, IoError>> read_exact(TcpSocket& stream, std::size_t size) {
  std::string bytes(size, '\0');
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(bytes), kTuple);
  if (ec) co_return std::unexpected(io_error(ec));
  co_return bytes;
}

ferrule::ferrobase::support::Task<std::expected<void, IoError>> write_all(TcpSocket& stream, std::string bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), kTuple);
  if (ec) co_return std::unexpected(io_error(ec));
  co_return std::expected<void, IoError>{};
}

std::string trim_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

/// The status code of an HTTP reply's first line, when it has one.
std::optional<std::uint16_t> status_of(std::string_view reply) {
  auto line = reply.substr(0, reply.find('\n'));
  const auto first = trim_cr(line);
  std::string_view rest = first;
  auto skip_space = [&] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  };
  auto take_word = [&] {
    skip_space();
    const auto end = rest.find_first_of(" \t");
    auto word = rest.substr(0, end);
    rest.remove_prefix(word.size());
    return word;
  };
  (void)take_word();
  auto word = take_word();
  if (word.empty()) return std::nullopt;
  if (word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint16_t status = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return status;
}

std::string socks_reply_text(std::uint8_t reply) {
  switch (reply) {
    case 0x01: return "The proxy failed";
    case 0x02: return "The proxy does not allow this connection";
    case 0x03: return "The proxy cannot reach the network";
    case 0x04: return "The proxy cannot reach the host";
    case 0x05: return "The host refused the proxy's connection";
    case 0x06: return "The proxy connection timed out";
    default: return "The proxy refused the connection";
  }
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const auto left = bytes.size() - i; left > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (left == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

ferrule::ferrobase::support::Task<Result> http_tunnel(TcpSocket stream, ProxyConfig config, std::string host, std::uint16_t port) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto authority = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                              : fmt::format("{}:{}", host, port);
  auto request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
  if (config.user)
    request += fmt::format("Proxy-Authorization: Basic {}\r\n", base64(fmt::format("{}:{}", *config.user, config.password)));
  request += "\r\n";
  ORVO_CO_TRY_VOID(co_await write_all(stream, std::move(request)));

  // One byte at a time, so that nothing after the header is taken from the
  // stream before the TLS handshake starts.
  std::string reply;
  reply.reserve(256);
  while (!reply.ends_with("\r\n\r\n")) {
    if (reply.size() >= kMaxHttpReplyBytes) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy sent an oversized reply"));
    char byte = 0;
    auto [ec, n] = co_await asio::async_read(stream, asio::buffer(&byte, 1), kTuple);
    if (ec) co_return std::unexpected(io_error(ec));
    reply += byte;
  }
  const auto status = status_of(reply);
  if (!status) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy did not answer as an HTTP proxy"));
  if (*status >= 200 && *status <= 299) co_return std::move(stream);
  if (*status == 407) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy rejected the user name or password"));
  co_return std::unexpected(IoError::of_kind(IoKind::Other, fmt::format("The proxy refused the tunnel ({})", *status)));
}

ferrule::ferrobase::support::Task<Result> socks5_tunnel(TcpSocket stream, ProxyConfig config, std::string host, std::uint16_t port,
                                           transport::Resolver resolve) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Greeting and method choice.
  auto greeting = config.user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  ORVO_CO_TRY_VOID(co_await write_all(stream, std::move(greeting)));
  ORVO_CO_TRY(choice, co_await read_exact(stream, 2));
  if (choice[0] != 0x05) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy did not answer as a SOCKS5 proxy"));
  const auto method = static_cast<std::uint8_t>(choice[1]);
  if (method != 0x00 && method != 0x02)
    co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy offered no usable sign-in method"));

  if (method == 0x02) {
    if (!config.user) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy needs a user name and password"));
    if (config.user->size() >= 256 || config.password.size() >= 256)
      co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy user name or password is too long"));
    std::string credentials;
    credentials += '\x01';
    credentials += static_cast<char>(config.user->size());
    credentials += *config.user;
    credentials += static_cast<char>(config.password.size());
    credentials += config.password;
    ORVO_CO_TRY_VOID(co_await write_all(stream, std::move(credentials)));
    ORVO_CO_TRY(answer, co_await read_exact(stream, 2));
    if (answer[1] != 0x00) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy rejected the user name or password"));
  }

  std::string request("\x05\x01\x00", 3);
  if (config.kind == ProxyKind::Socks5h) {
    if (host.size() > 255) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The host name is too long for SOCKS5"));
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  } else {
    ORVO_CO_TRY_MAP(resolved, co_await resolve(host, port), IoError::from);
    if (resolved.empty())
      co_return std::unexpected(IoError::of_kind(IoKind::Other, fmt::format("Could not resolve {}", host)));
    const auto address = resolved.front().address();
    if (address.is_v4()) {
      request += '\x01';
      const auto bytes = address.to_v4().to_bytes();
      request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      request += '\x04';
      const auto bytes = address.to_v6().to_bytes();
      request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  ORVO_CO_TRY_VOID(co_await write_all(stream, std::move(request)));

  ORVO_CO_TRY(reply, co_await read_exact(stream, 4));
  if (reply[0] != 0x05) co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy did not answer as a SOCKS5 proxy"));
  if (const auto code = static_cast<std::uint8_t>(reply[1]); code != 0x00)
    co_return std::unexpected(IoError::of_kind(IoKind::Other, socks_reply_text(code)));
  std::size_t bound = 0;
  switch (static_cast<std::uint8_t>(reply[3])) {
    case 0x01: bound = 6; break;
    case 0x04: bound = 18; break;
    case 0x03: {
      ORVO_CO_TRY(length, co_await read_exact(stream, 1));
      bound = static_cast<std::uint8_t>(length[0]) + 2u;
      break;
    }
    default: co_return std::unexpected(IoError::of_kind(IoKind::Other, "The proxy sent an unknown address type"));
  }
  ORVO_CO_TRY_VOID(co_await read_exact(stream, bound));
  co_return std::move(stream);
}

ferrule::ferrobase::support::Task<Result> connect_through(ProxyConfig config, std::string host, std::uint16_t port,
                                             transport::Resolver resolve, transport::Connector connect) {
  co_await asio::this_coro::throw_if_cancelled(false);
  ORVO_CO_TRY_MAP(addresses, co_await resolve(config.host, config.port), IoError::from);
  if (addresses.empty())
    co_return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), "could not resolve to any address"});
  std::optional<TcpSocket> stream;
  IoError last{};
  for (const auto& address : addresses) {
    auto attempt = co_await connect(address);
    if (attempt) {
      stream.emplace(std::move(*attempt));
      break;
    }
    last = IoError::from(attempt.error());
  }
  if (!stream) co_return std::unexpected(std::move(last));
  boost::system::error_code ec;
  stream->set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(io_error(ec));
  if (config.kind == ProxyKind::Http)
    co_return co_await http_tunnel(std::move(*stream), std::move(config), std::move(host), port);
  co_return co_await socks5_tunnel(std::move(*stream), std::move(config), std::move(host), port, std::move(resolve));
}

}  // namespace orvo::proxy
