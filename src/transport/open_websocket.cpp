#include "src/transport/open_websocket.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "src/transport/log.h"

namespace orvo::transport {

TransportError report_tls_failure(std::string_view context, std::string_view error) {
  auto text = fmt::format("TLS {} failed: {}", context, error);
  log::warn("{}", text);
  return TransportError{std::move(text)};
}

TransportError report_websocket_failure(std::string_view context, std::string_view error) {
  auto text = fmt::format("WebSocket connect {} failed: {}", context, error);
  log::warn("{}", text);
  return TransportError{std::move(text)};
}

std::shared_ptr<const ferrule_websocket::TlsClientConfig> tls_config_of(
    ferrule_websocket::TlsConfigSlot& slot, const std::shared_ptr<const ferrule_websocket::TlsClientConfig>& preset) {
  return slot.get_or_init([&] { return preset ? preset : ferrule_websocket::default_tls_client_config(); });
}

ferrule_support::Task<std::expected<TransportConnection, TransportError>> open_websocket(
    boost::asio::ip::tcp::socket stream, ferrule_websocket::detail::Endpoint uri, std::string host,
    std::string context, std::shared_ptr<const ferrule_websocket::TlsClientConfig> tls_config) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Built before the co_await: GCC 12 destroys brace-built temporaries of a
  // co_await expression twice.
  ferrule_websocket::detail::OpenOptions options{std::string(ferrule_websocket::kServiceOrigin),
                                                 std::move(tls_config)};
  auto opened = co_await ferrule_websocket::detail::open_over_socket(std::move(stream), std::move(uri),
                                                                     std::move(host), std::move(options));
  if (opened) co_return std::move(*opened);
  if (opened.error().stage == ferrule_websocket::detail::OpenStage::Tls)
    co_return std::unexpected(report_tls_failure(context, opened.error().text));
  co_return std::unexpected(report_websocket_failure(context, opened.error().text));
}

}  // namespace orvo::transport
