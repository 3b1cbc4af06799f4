// client_lifecycle.cpp - the client's own disconnect, the forced reconnect,
// logout, closing a transport within a limit, the connection clean-up of a
// disconnect or pause, and the waiters of sent stanzas.
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/connection_tasks.h"
#include "ferrule/src/client/lifecycle_log.h"
#include "ferrule/src/client/typed_request.h"
#include "ferrule/src/client/typed_requests.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/handlers/connect_failure_reason.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

support::Task<void> Client::disconnect_gracefully() {
  const auto self = shared_from_this();  // the steps below outlive any caller's handle
  lifecycle_log()->info("Disconnecting client intentionally.");
  is_running_.store(false);
  expected_disconnect_.store(true);
  shutdown_->fire();
  notify_state_changed();

  co_await commit_drain_within(kTeardownCommitLimit);

  flush_scope_->close();
  std::ignore = co_await ferrule::flush_scope::flush(flush_scope_, runtime_, *clock_, kTeardownCommitLimit);

  cancel_connection_tasks();
  reset_connection_maps();
  if (disconnect_steps_.reset_connection_maps) co_await disconnect_steps_.reset_connection_maps();

  if (persistence_) {
    const auto flushed = co_await persistence_->flush();
    if (!flushed) {
      lifecycle_log()->error("Failed to flush device state during disconnect: {}", flushed.error().message());
    }
  }

  co_await close_current_transport();
  co_await finish_teardown();

  if (disconnect_steps_.flush_message_secrets) co_await disconnect_steps_.flush_message_secrets();
}

support::Task<void> Client::reconnect_now() {
  const auto self = shared_from_this();
  lifecycle_log()->info("Reconnecting immediately (expected disconnect).");
  expected_disconnect_.store(true);
  co_await commit_drain_within(kReconnectCommitLimit);
  flush_scope_->close();
  std::ignore = co_await ferrule::flush_scope::flush(flush_scope_, runtime_, *clock_, kReconnectCommitLimit);
  cancel_connection_tasks();
  co_await close_current_transport();
  connection_ended();
}

support::Task<void> Client::commit_drain_within(Duration limit) {
  if (!disconnect_steps_.commit_on_teardown) {
    co_await commit_inbound_drain(limit);
    co_return;
  }
  // The step is handed its limit; the limit also holds when the step
  // does not keep it.
  auto commit = disconnect_steps_.commit_on_teardown(limit);
  const bool finished = co_await ferrule::ferrobase::runtime::with_timeout(runtime_, limit, std::move(commit));
  if (!finished) {
    lifecycle_log()->warn("Drain commit did not finish in {}; leaving the batch for redelivery",
                          support::debug_duration(limit));
  }
}

support::Task<void> Client::close_current_transport() {
  auto closer = take_closer();
  auto transport = take_connection();
  if (!closer && transport) closer = transport_closer(std::move(transport));
  transport.reset();
  if (closer) co_await close_transport(std::move(closer));
}

support::Task<void> Client::close_transport(TransportCloser closer) {
  const auto finished =
      co_await ferrule::ferrobase::runtime::with_timeout(runtime_, kTransportCloseLimit, closer());
  if (!finished) {
    lifecycle_log()->warn("Transport close did not finish in {}; abandoning the socket",
                          support::debug_duration(kTransportCloseLimit));
  }
}

support::Task<void> Client::close_transport(std::shared_ptr<Transport> transport) {
  if (!transport) co_return;
  co_await close_transport(transport_closer(std::move(transport)));
}

bool Client::is_current_transport(const std::shared_ptr<Transport>& transport) const {
  const std::lock_guard lock(lock_);
  return transport_ == transport;
}

support::Task<void> Client::finish_teardown() {
  const auto self = shared_from_this();
  co_await teardown_connection();
  if (auto slot = pair_code_slot()) {
    auto hold = co_await slot->lock();
    // The attempt is dropped here, under the slot's lock; nothing of it
    // outlives the connection it was made on.
    slot->state() = ferrule::pair_code::Idle{};
  }
}

support::Task<void> Client::logout() {
  const auto self = shared_from_this();
  auto_reconnect_->store(false);

  std::optional<ferrule::ferrobase::binary::Jid> own_jid;
  if (persistence_) {
    if (const auto device = persistence_->device_snapshot()) own_jid = device->pn;
  }
  if (is_connected_.load() && own_jid) {
    auto removed = co_await execute_iq(self, RemoveCompanionDeviceRequest{.own_jid = *own_jid});
    if (!removed) lifecycle_log()->warn("Failed to send logout IQ: {}", removed.error().message());
  }

  if (events_) {
    events_->dispatch(ferrule::events::LoggedOut{
        .on_connect = false,
        .reason_code = ferrule::handlers::ConnectFailureReason::from_code(401).code(),
        .message_header = std::nullopt,
        .message_subtext = std::nullopt,
        .stanza = nullptr,
    });
  }
  co_await disconnect_gracefully();
}

void Client::register_send_waiter(std::string message_id, std::move_only_function<void(NodePtr)> check) {
  std::optional<ResponseWaiter> replaced;
  {
    const std::lock_guard lock(waiters_->mutex);
    replaced = waiters_->waiters.insert(std::move(message_id), ResponseWaiter::phash_check(std::move(check)));
  }
  // The replaced waiter (if any) is dropped here, outside the table's lock.
}

void Client::remove_ack_waiter(std::string_view message_id) {
  std::optional<ResponseWaiter> removed;
  {
    const std::lock_guard lock(waiters_->mutex);
    removed = waiters_->waiters.remove(message_id);
  }
}

}  // namespace ferrule::client
