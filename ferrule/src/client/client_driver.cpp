// client_driver.cpp - drives one installed connection to its end: the
// keepalive, the message loop, the classification of the end, the teardown
// and the Disconnected event.
#include <utility>
#include <variant>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle_log.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

namespace {

/// The event bus's form of a close reason.
ferrule::events::CloseReason event_reason(const CloseReason& reason) {
  using Kind = ferrule::events::CloseReason::Kind;
  return std::visit(
      [](const auto& value) -> ferrule::events::CloseReason {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, ServerClose>) {
          return {.kind = Kind::ServerClose, .code = value.code, .text = value.reason};
        } else if constexpr (std::is_same_v<Value, StreamEnded>) {
          return {.kind = Kind::StreamEnded, .code = std::nullopt, .text = {}};
        } else if constexpr (std::is_same_v<Value, ReadError>) {
          return {.kind = Kind::ReadError, .code = std::nullopt, .text = value.text};
        } else {
          return {.kind = Kind::Unknown, .code = std::nullopt, .text = {}};
        }
      },
      reason);
}

/// Holds is_running for a driver that found it clear (one driven without
/// the run loop): released when the driver ends or is dropped.
class RunningGuard {
 public:
  explicit RunningGuard(Client* client) noexcept : client_(client), owned_(client->begin_run()) {}
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() {
    if (!owned_) return;
    client_->pause_pending().store(false);
    client_->set_running(false);
    client_->notify_state_changed();
  }

 private:
  Client* client_;
  bool owned_;
};

}  // namespace

support::Task<std::optional<CloseReason>> Client::read_until_disconnected() {
  auto ended = co_await drive_connection();
  co_return std::move(ended.close_reason);
}

support::Task<Client::DrivenConnection> Client::drive_connection() {
  const auto self = shared_from_this();
  const RunningGuard running(this);
  connection_driven_.store(true);

  if (start_keepalive_) start_keepalive_(self, connection_stop_signal(), connection_generation());

  const auto outcome = co_await run_message_loop();

  const bool pause_dropped = pause_dropped_connection_.exchange(false);
  const bool expected = pause_dropped || expected_disconnect_.load();
  DrivenConnection ended;
  ended.stream_error = take_last_stream_error();

  const auto log = lifecycle_log();
  if (std::holds_alternative<ExpectedDisconnect>(outcome)) {
    log->debug("Message loop exited gracefully (expected disconnect).");
  } else if (const auto* recycled = std::get_if<RecycledStream>(&outcome)) {
    if (expected) {
      log->debug("Message loop exited during expected disconnect.");
    } else {
      ended.close_reason = recycled->reason;
    }
  } else {
    const auto& error = std::get<MessageLoopError>(outcome);
    if (expected) {
      log->debug("Message loop exited during expected disconnect.");
    } else {
      log->debug("Message loop exited, will reconnect if enabled: {}", error.message());
      ended.close_reason = error.kind() == MessageLoopError::Kind::TransportDisconnected ? error.reason()
                                                                                        : CloseReason{UnknownClose{}};
    }
  }

  co_await teardown_connection();

  if (ended.close_reason && events_) {
    events_->dispatch(ferrule::events::Disconnected{.reason = event_reason(*ended.close_reason)});
  }
  co_return ended;
}

}  // namespace ferrule::client
