// proxy_transport.h - the application's proxied transport factory.
//
// Opens a TCP connection to the configured proxy, asks it for a tunnel to the
// service's web host on port 443 (HTTP CONNECT or SOCKS5) within 20 seconds,
// then runs the same TLS handshake and WebSocket upgrade as the direct
// transport over the tunnel, within the connect time limit counted from the
// tunnel's opening:
//
//   auto factory = std::make_shared<ProxyTransportFactory>(proxy_config, clock);
#ifndef SRC_PROXY_PROXY_TRANSPORT_H
#define SRC_PROXY_PROXY_TRANSPORT_H

#include <chrono>
#include <memory>
#include <string>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "src/proxy/proxy_config.h"
#include "src/transport/connect_clock.h"
#include "src/transport/direct.h"

namespace orvo::proxy {

/// How long the proxy may take to open the tunnel.
inline constexpr std::chrono::milliseconds kTunnelTimeLimit{20'000};

/// Settings a test may change; the defaults are the product's.
struct ProxyOptions {
  /// TLS configuration to use instead of the protocol library's default.
  std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls;
  std::chrono::milliseconds time_limit = kTunnelTimeLimit;
  /// Bound of the TLS handshake and the upgrade through the open tunnel.
  std::chrono::milliseconds connect_time_limit = ferrule::transports::websocket::kConnectTimeLimit;
  /// The WebSocket endpoint behind the tunnel.
  std::string endpoint = std::string(transport::kServiceEndpoint);
  /// Resolver and TCP connect; the system's when null.
  std::shared_ptr<const transport::detail::DirectHooks> hooks;
};

/// The proxied TransportFactory, one per opened account.
class ProxyTransportFactory final : public ferrule::ferrobase::transport::TransportFactory {
 public:
  ProxyTransportFactory(ProxyConfig proxy_config, std::shared_ptr<transport::ConnectClock> clock,
                        ProxyOptions options = {});
  ~ProxyTransportFactory() override;

  /// Connects through the proxy. Errors: "The proxy {} did not answer",
  /// "Proxy {}: {}", "TLS through the proxy failed: {}", "WebSocket connect
  /// through the proxy failed: {}" (with "timed out after {}" when the
  /// connect time limit passes); the proxy is named without its password.
  [[nodiscard]] ferrule::ferrobase::support::Task<
      std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>
  create_transport() override;

 private:
  ProxyConfig proxy_config_;
  std::shared_ptr<transport::ConnectClock> clock_;
  ProxyOptions options_;
  ferrule::transports::websocket::TlsConfigSlot tls_config_;
};

}  // namespace orvo::proxy

#endif  // SRC_PROXY_PROXY_TRANSPORT_H
