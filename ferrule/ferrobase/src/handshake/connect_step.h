// connect_step.h - the named stages of connecting, which a time-out or a
// failure of a connection attempt names: "connect timed out during
// transport connect".
#ifndef FERRULE_FERROBASE_SRC_HANDSHAKE_CONNECT_STEP_H
#define FERRULE_FERROBASE_SRC_HANDSHAKE_CONNECT_STEP_H

#include <cstdint>
#include <string_view>

namespace ferrule::ferrobase::handshake {

/// The stages, in the order a connection attempt passes them.
enum class ConnectStep : std::uint8_t { VersionFetch, TransportConnect, SocketWait, ConnectionWait };

/// "version fetch", "transport connect", "socket wait" or "connection wait".
[[nodiscard]] std::string_view to_string(ConnectStep step) noexcept;
/// The value's name: VersionFetch, TransportConnect, SocketWait, ConnectionWait.
[[nodiscard]] std::string_view debug_name(ConnectStep step) noexcept;

}  // namespace ferrule::ferrobase::handshake

#endif  // FERRULE_FERROBASE_SRC_HANDSHAKE_CONNECT_STEP_H
