// tls_config.h - the TLS client configuration of the WebSocket transport.
//
// One immutable configuration is shared by every connection of a factory, so
// that its session cache lets a reconnect resume the previous TLS session:
//
//   static const auto tls = ferrule::transports::websocket::default_tls_client_config();
//
// Servers are verified against the web PKI anchors built into the program
// (trust_anchors.h) and never against the operating system's certificate
// store; the SSL_CERT_FILE and SSL_CERT_DIR variables have no effect.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_TLS_CONFIG_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_TLS_CONFIG_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// OpenSSL's X509_STORE.
struct x509_store_st;

namespace ferrule::transports::websocket {

namespace detail {
struct TlsClientConfigImpl;
}  // namespace detail

/// What a TLS client configuration trusts besides the built-in anchors.
struct TlsTrust {
  /// Test-only: further trust anchors, each a PEM text (one or more
  /// certificates), trusted beside the built-in set. The loopback test
  /// servers and the local test service are trusted through it; the product
  /// never sets it.
  std::vector<std::string> extra_roots_pem;
};

/// A TLS client configuration: TLS 1.3 and 1.2, server certificates verified
/// against the built-in trust anchors (plus a test's extra anchors) and the
/// URL's host name, no client certificate,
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

/// A new configuration trusting the built-in anchors and `trust`. A PEM text
/// that does not parse is skipped (and logged as a warning).
[[nodiscard]] std::shared_ptr<const TlsClientConfig> make_tls_client_config(const TlsTrust& trust);

/// A new configuration trusting the built-in anchors only: what the product
/// uses.
[[nodiscard]] std::shared_ptr<const TlsClientConfig> default_tls_client_config();

/// Adds the certificates of `pem` (one or more in PEM form) to `store` as
/// trust anchors; how many were added, 0 when none parses.
[[nodiscard]] int add_pem_anchors(x509_store_st* store, std::string_view pem);

}  // namespace ferrule::transports::websocket

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_TLS_CONFIG_H
