// http_agent.h - an HTTP agent: client configuration plus a pool of idle
// connections shared by every copy of the agent.
#ifndef FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_HTTP_AGENT_H
#define FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_HTTP_AGENT_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace ferrule::http_clients::http_client {

namespace detail {
struct AgentState;
}  // namespace detail

/// An agent's configuration.
struct AgentSettings {
  std::size_t input_buffer_bytes = 16'384;
  std::size_t output_buffer_bytes = 16'384;
  std::size_t max_idle_connections = 3;
  std::size_t max_idle_per_host = 2;
  /// Proxy URL ("http://", "socks5h://" ...); the environment's proxy
  /// variables when absent.
  std::optional<std::string> proxy;
  /// Test-only: further trust anchors (PEM), trusted beside the web PKI
  /// anchors built into the program. Servers are never verified against the
  /// operating system's certificate store.
  std::optional<std::string> extra_trust_anchors_pem;
  /// Time to establish a connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{30'000};
  /// A transfer that moves no byte for this long fails.
  std::chrono::seconds stall_timeout{60};
  long max_redirects = 10;
};

/// Copies share configuration and connection pool. Thread-safe.
class HttpAgent {
 public:
  explicit HttpAgent(AgentSettings settings = {});

  /// The protocol library's own agent: the defaults above.
  [[nodiscard]] static HttpAgent library_default() { return HttpAgent(AgentSettings{}); }

  [[nodiscard]] const AgentSettings& settings() const noexcept;
  /// For the adapter's own code.
  [[nodiscard]] detail::AgentState& state() const noexcept { return *state_; }

 private:
  std::shared_ptr<detail::AgentState> state_;
};

}  // namespace ferrule::http_clients::http_client

#endif  // FERRULE_HTTP_CLIENTS_HTTP_CLIENT_SRC_HTTP_AGENT_H
