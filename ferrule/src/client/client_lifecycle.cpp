// client_lifecycle.cpp - the client's own disconnect, the forced reconnect,
// closing a transport within a limit, and the waiters of sent stanzas.
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

namespace {

std::shared_ptr<spdlog::logger> lifecycle_log() {
  return support::logger_for("ferrule::client::lifecycle");
}

}  // namespace

support::Task<void> Client::disconnect_gracefully() {
  const auto self = shared_from_this();  // the steps below outlive any caller's handle
  lifecycle_log()->info("Disconnecting client intentionally.");
  is_running_.store(false);
  expected_disconnect_.store(true);
  shutdown_->fire();
  notify_state_changed();

  if (disconnect_steps_.commit_on_teardown)
    co_await disconnect_steps_.commit_on_teardown(kTeardownCommitLimit);

  flush_scope_->close();
  std::ignore = co_await ferrule::flush_scope::flush(flush_scope_, runtime_, *clock_, kTeardownCommitLimit);

  cancel_connection_tasks();
  if (disconnect_steps_.reset_connection_maps) co_await disconnect_steps_.reset_connection_maps();

  if (persistence_) {
    const auto flushed = co_await persistence_->flush();
    if (!flushed) {
      lifecycle_log()->error("Failed to flush device state during disconnect: {}", flushed.error().message());
    }
  }

  if (auto closer = take_closer()) co_await close_transport(std::move(closer));
  connection_ended();

  if (disconnect_steps_.flush_message_secrets) co_await disconnect_steps_.flush_message_secrets();
}

support::Task<void> Client::reconnect_now() {
  const auto self = shared_from_this();
  lifecycle_log()->info("Reconnecting immediately (expected disconnect).");
  expected_disconnect_.store(true);
  cancel_connection_tasks();
  if (auto closer = take_closer()) co_await close_transport(std::move(closer));
  connection_ended();
}

support::Task<void> Client::close_transport(TransportCloser closer) {
  const auto finished =
      co_await ferrule::ferrobase::runtime::with_timeout(runtime_, kTransportCloseLimit, closer());
  if (!finished) {
    lifecycle_log()->warn("Transport close did not finish in {}; abandoning the socket",
                          support::debug_duration(kTransportCloseLimit));
  }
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
