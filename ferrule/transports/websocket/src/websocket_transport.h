// websocket_transport.h - the protocol library's own transport factory: a
// TLS WebSocket to the service's chat endpoint.
//
//   auto factory = std::make_shared<ferrule::transports::websocket::WebSocketTransportFactory>(
//       ferrule::transports::websocket::WebSocketTransportConfig::defaults());
//   client_builder.transport_factory(factory);
//
// Each create_transport call resolves the URL's host, connects to its
// addresses in resolver order, runs TLS (for wss) and the WebSocket upgrade
// and starts the connection's frame loop. Failures come back as errors; none
// is retried here. The whole connect is bounded by one time limit.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_WEBSOCKET_TRANSPORT_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_WEBSOCKET_TRANSPORT_H

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/transports/websocket/src/tls_config.h"

namespace ferrule::transports::websocket {

/// The service's web host.
inline constexpr std::string_view kServiceWebHost = "web.zaravuzu.net";
/// The service's WebSocket chat endpoint.
inline constexpr std::string_view kServiceChatUrl = "wss://web.zaravuzu.net/ws/chat";
/// The service's web origin.
inline constexpr std::string_view kServiceOrigin = "https://web.zaravuzu.net";

/// How long a whole connect (resolving, TCP, TLS, WebSocket upgrade) may
/// take. A healthy connect takes well under two seconds even on a slow
/// mobile link (a few round trips plus a DNS retry), so a connect still
/// pending after 20 s is broken, not slow; giving up then hands control back
/// to the client's reconnect back-off. The same value bounds the proxy's
/// tunnel, so both paths give up alike.
inline constexpr std::chrono::milliseconds kConnectTimeLimit{20'000};

/// What a WebSocketTransportFactory dials.
struct WebSocketTransportConfig {
  /// Used for every connect when present; otherwise the factory builds the
  /// default configuration on its first connect and keeps it.
  std::shared_ptr<const TlsClientConfig> tls_config;
  /// The "ws" or "wss" URL that is dialled.
  std::string url;
  /// Sent as the `Origin` header; no header when absent.
  std::optional<std::string> origin;
  /// Bound of the whole connect.
  std::chrono::milliseconds connect_time_limit = kConnectTimeLimit;

  /// The service's chat endpoint and web origin, default TLS.
  [[nodiscard]] static WebSocketTransportConfig defaults();
};

/// A once-filled slot for a factory's shared TLS configuration. Concurrent
/// first users wait for the one that fills it.
class TlsConfigSlot {
 public:
  /// The configuration, built with `make` by the first caller.
  template <class Make>
  [[nodiscard]] std::shared_ptr<const TlsClientConfig> get_or_init(Make&& make) {
    const std::lock_guard lock(mutex_);
    if (!config_) config_ = std::forward<Make>(make)();
    return config_;
  }
  /// The configuration when filled, else null.
  [[nodiscard]] std::shared_ptr<const TlsClientConfig> peek() const {
    const std::lock_guard lock(mutex_);
    return config_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TlsClientConfig> config_;
};

/// The protocol library's TransportFactory. Thread-safe; calls may overlap.
class WebSocketTransportFactory final : public ferrule::ferrobase::transport::TransportFactory {
 public:
  explicit WebSocketTransportFactory(WebSocketTransportConfig config);

  /// Connects. Errors: "Failed to parse URL: {}", "Invalid Origin {}: {}",
  /// "WebSocket connect failed: {}" (with "timed out after {}" when the
  /// connect time limit passed). Must run on an Asio executor whose handlers
  /// never run on two threads at once.
  [[nodiscard]] ferrule::ferrobase::support::Task<
      std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>
  create_transport() override;

  /// The default TLS configuration once a connect has built it.
  [[nodiscard]] std::shared_ptr<const TlsClientConfig> default_tls_config() const {
    return default_tls_.peek();
  }

 private:
  WebSocketTransportConfig config_;
  TlsConfigSlot default_tls_;
};

}  // namespace ferrule::transports::websocket

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_WEBSOCKET_TRANSPORT_H
