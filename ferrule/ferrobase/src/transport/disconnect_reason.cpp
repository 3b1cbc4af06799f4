#include "ferrule/ferrobase/src/transport/transport.h"

#include <fmt/format.h>

#include "ferrule/ferrobase/support/debug_format.h"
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

std::string debug_string(const DisconnectReason& reason, bool pretty) {
  using ferrule::ferrobase::support::debug_quoted;
  return std::visit(
      ferrule::ferrobase::support::Overload{
          [&](const ServerClose& close) -> std::string {
            const auto code = ferrule::ferrobase::support::debug_optional(
                close.code, [](std::uint16_t value) { return ferrule::ferrobase::support::debug_number(value); });
            return ferrule::ferrobase::support::DebugStruct("ServerClose", pretty)
                .field("code", code)
                .field("reason", debug_quoted(close.reason))
                .finish();
          },
          [](const StreamEnded&) -> std::string { return "StreamEnded"; },
          [&](const ReadError& error) -> std::string {
            return ferrule::ferrobase::support::debug_tuple("ReadError", debug_quoted(error.text), pretty);
          },
          [](const UnknownReason&) -> std::string { return "Unknown"; },
      },
      reason);
}

std::string TransportError::debug_string(bool pretty) const {
  return ferrule::ferrobase::support::debug_tuple("TransportError", ferrule::ferrobase::support::debug_quoted(message),
                                                  pretty);
}

}  // namespace ferrule::ferrobase::transport
