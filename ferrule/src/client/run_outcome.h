// run_outcome.h - how Client::run ended.
//
//   const auto outcome = co_await client->run();
//   if (const auto* off = std::get_if<RunOutcome::AutoReconnectOff>(&outcome.value)) ...
#ifndef FERRULE_SRC_CLIENT_RUN_OUTCOME_H
#define FERRULE_SRC_CLIENT_RUN_OUTCOME_H

#include <optional>
#include <string_view>
#include <variant>

#include "ferrule/src/client/close_reason.h"
#include "ferrule/src/client/stream_error_record.h"
#include "ferrule/src/request/connect_error.h"

namespace ferrule::client {

struct RunOutcome {
  /// Another run owned the client; nothing was done.
  struct AlreadyRunning {};
  /// The client was shut down (before, during or after the run).
  struct ShutDown {};
  /// The running flag was cleared by another operation.
  struct Stopped {};
  /// A connection or an attempt ended while auto-reconnect was off: what
  /// that last attempt left behind, each part optional.
  struct AutoReconnectOff {
    std::optional<ferrule::request::ConnectError> connect_error;
    std::optional<CloseReason> close_reason;
    std::optional<StreamErrorRecord> stream_error;
  };

  std::variant<AlreadyRunning, ShutDown, Stopped, AutoReconnectOff> value;

  /// "AlreadyRunning", "ShutDown", "Stopped" or "AutoReconnectOff".
  [[nodiscard]] std::string_view name() const noexcept;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_RUN_OUTCOME_H
