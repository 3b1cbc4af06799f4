// connection_status.h - the answers of the client's status query and of the
// connect gate.
#ifndef FERRULE_SRC_CLIENT_CONNECTION_STATUS_H
#define FERRULE_SRC_CLIENT_CONNECTION_STATUS_H

#include <cstdint>
#include <string_view>

namespace ferrule::client {

/// What Client::connection_status reports.
enum class ConnectionStatus : std::uint8_t { Connected, Connecting, Paused, Stopped, ShutDown };

/// The connect gate's answer: go on, or refuse the attempt.
enum class GateStatus : std::uint8_t { Proceed, ShutDown, Paused };

/// "Connected", "Connecting", "Paused", "Stopped", "ShutDown".
[[nodiscard]] std::string_view to_string(ConnectionStatus status) noexcept;

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_CONNECTION_STATUS_H
