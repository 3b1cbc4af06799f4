#include "ferrule/ferrobase/src/transport/transport.h"

#include <fmt/format.h>

#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::ferrobase::transport {

std::string to_string(const DisconnectReason& reason) {
  return std::visit(
      ferrule::ferrobase::support::Overload{
          [](const ServerClose& close) -> std::string {
            if (close.code && !close.reason.empty())
              return fmt::format("server close frame (code {}: {})", *close.code, close.reason);
            if (close.code) return fmt::format("server close frame (code {})", *close.code);
            if (!close.reason.empty()) return fmt::format("server close frame ({})", close.reason);
            return "server close frame (no code)";
          },
          [](const StreamEnded&) -> std::string { return "stream ended (EOF)"; },
          [](const ReadError& error) -> std::string { return fmt::format("read error: {}", error.text); },
          [](const UnknownReason&) -> std::string { return "unknown"; },
      },
      reason);
}

}  // namespace ferrule::ferrobase::transport
