#include "src/transport/open_websocket.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace orvo::transport {
namespace {
constexpr std::string_view kWebSocketLogTarget = "orvo::transport";
}  // namespace

TransportError report_tls_failure(std::string_view context, std::string_view error) {
  auto text = fmt::format("TLS {} failed: {}", context, error);
  ferrule::ferrobase::support::logger_for(kWebSocketLogTarget)->warn("{}", text);
  return TransportError{std::move(text)};
}

TransportError report_websocket_failure(std::string_view context, std::string_view error) {
  auto text = fmt::format("WebSocket connect {} failed: {}", context, error);
  ferrule::ferrobase::support::logger_for(kWebSocketLogTarget)->warn("{}", text);
  return TransportError{std::move(text)};
}

TransportError report_open_timeout(ferrule::transports::websocket::OpenStage stage, std::string_view context,
                                   std::chrono::milliseconds limit) {
  const auto text = fmt::format("timed out after {}", ferrule::transports::websocket::describe_time_limit(limit));
  if (stage == ferrule::transports::websocket::OpenStage::Tls) return report_tls_failure(context, text);
  return report_websocket_failure(context, text);
}

std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls_config_of(
    ferrule::transports::websocket::TlsConfigSlot& slot, const std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig>& preset) {
  return slot.get_or_init([&] { return preset ? preset : ferrule::transports::websocket::default_tls_client_config(); });
}

ferrule::ferrobase::support::Task<std::expected<TransportConnection, TransportError>> open_websocket(
    boost::asio::ip::tcp::socket stream, ferrule::transports::websocket::Endpoint uri, std::string host, std::string context,
    std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls_config,
    std::shared_ptr<ferrule::transports::websocket::OpenStage> stage) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Built before the co_await: GCC 12 destroys brace-built temporaries of a
  // co_await expression twice.
  ferrule::transports::websocket::OpenOptions options{std::string(ferrule::transports::websocket::kServiceOrigin), std::move(tls_config),
                                         std::move(stage)};
  auto opened = co_await ferrule::transports::websocket::open_over_socket(std::move(stream), std::move(uri), std::move(host),
                                                             std::move(options));
  if (opened) co_return std::move(*opened);
  if (opened.error().stage == ferrule::transports::websocket::OpenStage::Tls)
    co_return std::unexpected(report_tls_failure(context, opened.error().text));
  co_return std::unexpected(report_websocket_failure(context, opened.error().text));
}

}  // namespace orvo::transport
