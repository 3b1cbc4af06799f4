// listener.h - the service's loopback listener: accepts TCP (and TLS),
// reads the first HTTP request and hands a chat WebSocket upgrade to a
// chat session or answers a plain request from the HTTP routes.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_LISTENER_H
#define TESTKIT_LOCALSERVICE_DETAIL_LISTENER_H

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace testkit::localservice::detail {

struct ServiceCore;

/// The path of the chat WebSocket.
inline constexpr const char* kChatPath = "/ws/chat";

class Listener {
 public:
  virtual ~Listener() = default;
  [[nodiscard]] virtual std::uint16_t port() const = 0;
  /// Stops accepting; connections already accepted go on.
  virtual void stop() = 0;
};

/// Binds 127.0.0.1:`port` (any free port when 0) and starts accepting on
/// the core's executor.
[[nodiscard]] std::expected<std::shared_ptr<Listener>, std::string> open_listener(std::shared_ptr<ServiceCore> core,
                                                                                 std::uint16_t port);

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_LISTENER_H
