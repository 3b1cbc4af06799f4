// tls_config.h - the TLS client configuration of the WebSocket transport.
//
// One immutable configuration is shared by every connection of a factory, so
// that its session cache lets a reconnect resume the previous TLS session:
//
//   static const auto tls = ferrule_websocket::default_tls_client_config();
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_TLS_CONFIG_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_TLS_CONFIG_H

#include <memory>
#include <string>
#include <vector>

namespace ferrule_websocket {

namespace detail {
struct TlsClientConfigImpl;
}  // namespace detail

/// What a TLS client configuration trusts.
struct TlsTrust {
  /// Trust the system's certificate store.
  bool system_roots = true;
  /// Further trust anchors, each a PEM text (one or more certificates).
  std::vector<std::string> extra_roots_pem;
};

/// A TLS client configuration: TLS 1.3 and 1.2, server certificates verified
/// against the trust anchors and the URL's host name, no client certificate,
/// an in-memory session cache of 16 entries. Immutable once built; safe to
/// share between threads and connections.
class TlsClientConfig {
 public:
  explicit TlsClientConfig(std::unique_ptr<detail::TlsClientConfigImpl> impl) noexcept;
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  /// The implementation (for the transport's own code).
  [[nodiscard]] detail::TlsClientConfigImpl& impl() const noexcept { return *impl_; }

  /// How many sessions the configuration currently holds for resumption.
  [[nodiscard]] std::size_t cached_sessions() const;

 private:
  std::unique_ptr<detail::TlsClientConfigImpl> impl_;
};

/// Number of TLS sessions kept for resumption.
inline constexpr std::size_t kTlsSessionCacheSize = 16;

/// A new configuration trusting `trust`. A PEM text that does not parse is
/// skipped (and logged).
[[nodiscard]] std::shared_ptr<const TlsClientConfig> make_tls_client_config(const TlsTrust& trust);

/// A new configuration trusting the system's certificate store.
[[nodiscard]] std::shared_ptr<const TlsClientConfig> default_tls_client_config();

}  // namespace ferrule_websocket

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_TLS_CONFIG_H
