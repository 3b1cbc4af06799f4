#include "src/proxy/proxy_config.h"

#include <fmt/format.h>

namespace orvo::proxy {

const char* scheme_of(ProxyKind kind) noexcept {
  switch (kind) {
    case ProxyKind::Http: return "http";
    case ProxyKind::Socks5: return "socks5";
    case ProxyKind::Socks5h: return "socks5h";
  }
  return "http";
}

ProxyConfig ProxyConfig::make(ProxyKind kind, std::string host, std::uint16_t port, std::optional<std::string> user,
                              std::string password) {
  ProxyConfig config{std::move(host), port, kind, std::move(user), std::move(password), {}};
  std::string userinfo;
  if (config.user) {
    userinfo = config.password.empty() ? fmt::format("{}@", *config.user)
                                       : fmt::format("{}:{}@", *config.user, config.password);
  }
  const auto shown_host = config.host.find(':') != std::string::npos ? fmt::format("[{}]", config.host) : config.host;
  config.text = fmt::format("{}://{}{}:{}", scheme_of(kind), userinfo, shown_host, port);
  return config;
}

std::string url_with_credentials(const ProxyConfig& config) {
  // The last "@" ends the user information, so a password holding "@"
  // never shows.
  const auto at = config.text.rfind('@');
  if (!config.user || at == std::string::npos) return config.text;
  const auto scheme_end = config.text.find("://");
  const auto scheme = scheme_end == std::string::npos || scheme_end > at ? std::string("http")
                                                                         : config.text.substr(0, scheme_end);
  return fmt::format("{}://{}:***@{}", scheme, *config.user, config.text.substr(at + 1));
}

}  // namespace orvo::proxy
