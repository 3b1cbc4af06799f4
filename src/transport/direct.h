// direct.h - the application's direct transport factory.
//
// Resolves the service's WebSocket endpoint, races staggered TCP attempts over
// its addresses (families alternating), runs TLS and the WebSocket upgrade on
// the winner and records every outcome in the account's ConnectClock. The
// whole connect is bounded by one time limit:
//
//   auto clock = std::make_shared<ConnectClock>();
//   auto factory = std::make_shared<DirectTransportFactory>(
//       std::string(kServiceEndpoint), clock);
#ifndef SRC_TRANSPORT_DIRECT_H
#define SRC_TRANSPORT_DIRECT_H

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "src/transport/connect_clock.h"

namespace orvo::transport {

namespace detail {
struct DirectHooks;
}  // namespace detail

/// The service's WebSocket endpoint.
inline constexpr std::string_view kServiceEndpoint = "wss://web.zaravuzu.net/ws/chat";

/// Delay between the starts of two pending connection attempts.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

/// Settings a test may change; the defaults are the product's.
struct DirectOptions {
  /// TLS configuration to use instead of the protocol library's default.
  std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls;
  std::chrono::milliseconds attempt_delay = kAttemptDelay;
  /// Bound of the whole connect (resolving, TCP, TLS, upgrade).
  std::chrono::milliseconds connect_time_limit = ferrule::transports::websocket::kConnectTimeLimit;
  /// Resolver and TCP connect; the system's when null.
  std::shared_ptr<const detail::DirectHooks> hooks;
};

/// The direct TransportFactory, one per opened account.
class DirectTransportFactory final : public ferrule::ferrobase::transport::TransportFactory {
 public:
  DirectTransportFactory(std::string endpoint, std::shared_ptr<ConnectClock> clock, DirectOptions options = {});
  ~DirectTransportFactory() override;

  /// Connects. Errors: the URI parser's text, "Could not resolve {}: {}",
  /// "{} resolved to no address", "Could not reach {}: {}",
  /// "TLS {} failed: {}", "WebSocket connect {} failed: {}"; when the time
  /// limit passes, the text of the step that was running with "timed out
  /// after {}" (resolving: Network; the other steps: Service).
  [[nodiscard]] ferrule::ferrobase::support::Task<
      std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>
  create_transport() override;

  /// The TLS configuration once the first connection has built it.
  [[nodiscard]] std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls_config() const {
    return tls_config_.peek();
  }

 private:
  std::string endpoint_;
  std::shared_ptr<ConnectClock> clock_;
  DirectOptions options_;
  ferrule::transports::websocket::TlsConfigSlot tls_config_;
};

}  // namespace orvo::transport

#endif  // SRC_TRANSPORT_DIRECT_H
