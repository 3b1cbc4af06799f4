// service_override.h - where a developer's start points the account clients
// instead of the service: the local test service on this machine.
//
// Only the command line's developer options set it (after checking that it
// names a loopback address); an ordinary start has none, and the clients then
// use the service's own address, root key and trust anchors.
#ifndef SRC_BACKEND_SERVICE_OVERRIDE_H
#define SRC_BACKEND_SERVICE_OVERRIDE_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::backend {

/// The local test service the account clients connect to instead of the service.
struct ServiceOverride {
  std::string url;          ///< the ws:// or wss:// URL as given
  bool tls = false;         ///< wss: TLS over the connection
  std::string host;         ///< "localhost", an IPv4 address in 127.0.0.0/8, or "::1"
  std::uint16_t port = 0;   ///< the URL's port, else 80 (ws) or 443 (wss)
  std::string target;       ///< the URL's path and query; "/" when it has none
  /// The Noise root public key trusted instead of the built-in one.
  std::optional<std::array<std::uint8_t, 32>> noise_root_key;
  /// A PEM file of trust anchors added to the built-in ones (wss only).
  std::optional<std::filesystem::path> tls_trust_anchors;

  friend bool operator==(const ServiceOverride&, const ServiceOverride&) = default;
};

}  // namespace orvo::backend

#endif  // SRC_BACKEND_SERVICE_OVERRIDE_H
