#include "ferrule/ferrobase/src/handshake/connect_step.h"

namespace ferrule::ferrobase::handshake {

std::string_view to_string(ConnectStep step) noexcept {
  switch (step) {
    case ConnectStep::VersionFetch: return "version fetch";
    case ConnectStep::TransportConnect: return "transport connect";
    case ConnectStep::SocketWait: return "socket wait";
    case ConnectStep::ConnectionWait: return "connection wait";
  }
  return "connection wait";
}

std::string_view debug_name(ConnectStep step) noexcept {
  switch (step) {
    case ConnectStep::VersionFetch: return "VersionFetch";
    case ConnectStep::TransportConnect: return "TransportConnect";
    case ConnectStep::SocketWait: return "SocketWait";
    case ConnectStep::ConnectionWait: return "ConnectionWait";
  }
  return "ConnectionWait";
}

}  // namespace ferrule::ferrobase::handshake
