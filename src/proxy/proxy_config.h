// proxy_config.h - the proxy a connection goes through, and the text that
// names it in messages without showing its password.
#ifndef SRC_PROXY_PROXY_CONFIG_H
#define SRC_PROXY_PROXY_CONFIG_H

#include <cstdint>
#include <optional>
#include <string>

namespace orvo::proxy {

/// The proxy protocol.
enum class ProxyKind : std::uint8_t {
  Http = 0,     ///< HTTP CONNECT
  Socks5 = 1,   ///< SOCKS5, the target's name resolved here
  Socks5h = 2,  ///< SOCKS5, the target's name resolved by the proxy
};

/// A configured proxy. `text` holds the password: show it only through
/// url_with_credentials().
struct ProxyConfig {
  std::string host;  ///< name or address, without the brackets of IPv6
  std::uint16_t port = 0;
  ProxyKind kind = ProxyKind::Http;
  std::optional<std::string> user;
  std::string password;  ///< meaningful only with `user`
  std::string text;      ///< "{scheme}://{user}:{password}@{host}:{port}"

  /// A configuration with its normalised `text`.
  [[nodiscard]] static ProxyConfig make(ProxyKind kind, std::string host, std::uint16_t port,
                                        std::optional<std::string> user = std::nullopt, std::string password = {});
};

/// The scheme of a proxy kind: "http", "socks5" or "socks5h".
[[nodiscard]] const char* scheme_of(ProxyKind kind) noexcept;

/// The proxy's address for messages and logs, the password shown as "***".
[[nodiscard]] std::string url_with_credentials(const ProxyConfig& config);

}  // namespace orvo::proxy

#endif  // SRC_PROXY_PROXY_CONFIG_H
