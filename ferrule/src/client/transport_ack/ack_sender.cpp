// ack_sender.cpp - the ack task bodies and their bounded starter.
#include "ferrule/src/client/transport_ack/ack_sender.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/async_semaphore.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/accessors/transient_send_error.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/flush_scope/flush_scope.h"

namespace ferrule::client::transport_ack {

namespace support = ferrule::ferrobase::support;
using ferrule::flush_scope::FlushShare;

namespace {

std::shared_ptr<spdlog::logger> node_io_log() {
  return support::logger_for("ferrule::client::node_io");
}

/// Runs `task` holding the slot; both holds go when it ends or is dropped.
Task<void> holding_slot(Task<void> task, support::AsyncHold slot) {
  const auto keep = std::move(slot);
  co_await std::move(task);
}

}  // namespace

struct AckSender::Admission {
  std::shared_ptr<Client> client;
  support::AsyncHold slot;
  FlushShare share;
};

Task<void> send_ack_frame_task(std::shared_ptr<Client> client, SharedBytes frame, FlushShare hold) {
  auto share = std::move(hold);
  const auto sent = co_await client->send_frame(std::move(frame));
  if (!sent && !accessors::is_transient(sent.error())) {
    node_io_log()->warn("Failed to send node transport ack: {}", sent.error().message());
  }
  share.release();
}

Task<void> send_queued_ack_task(std::shared_ptr<Client> client, NodePtr stanza, FlushShare hold) {
  auto share = std::move(hold);
  // A connection that is down, or being ended by the client itself, gets
  // no ack: the server redelivers what was not acknowledged.
  if (client->expected_disconnect() || !client->is_connected()) co_return;
  auto bytes = client->build_ack_for(*stanza, /*sender_participant=*/true);
  if (!bytes) {
    node_io_log()->warn("Failed to encode ack: {}", bytes.error().message());
    co_return;
  }
  const auto sent = co_await client->send_frame(std::move(*bytes));
  if (!sent && !accessors::is_transient(sent.error())) {
    node_io_log()->warn("Failed to send ack: {}", sent.error().message());
  }
  share.release();
}

std::shared_ptr<AckSender> AckSender::create(const std::shared_ptr<Client>& client, std::size_t max_in_flight) {
  return std::shared_ptr<AckSender>(new AckSender(client, max_in_flight));
}

AckSender::AckSender(const std::shared_ptr<Client>& client, std::size_t max_in_flight)
    : client_(client),
      max_in_flight_(max_in_flight == 0 ? 1 : max_in_flight),
      slots_(support::AsyncSemaphore::create(max_in_flight_)) {}

AckSender::~AckSender() {
  slots_->close();
}

std::size_t AckSender::in_flight() const {
  return max_in_flight_ - slots_->available();
}

std::size_t AckSender::waiting() const {
  return slots_->waiting();
}

void AckSender::refuse(const Client& client) {
  const auto log = node_io_log();
  if (client.expected_disconnect()) {
    log->debug("Transport ack not sent: the client is disconnecting");
  } else {
    log->warn("Transport ack not sent: the client is disconnecting");
  }
}

Task<std::optional<AckSender::Admission>> AckSender::admit() {
  auto slot = co_await slots_->acquire();
  auto client = client_.lock();
  if (!client) co_return std::nullopt;
  if (!slot) {
    refuse(*client);
    co_return std::nullopt;
  }
  // The share is taken after the wait, so a flush started meanwhile is not
  // held up by acks that had not begun.
  auto share = client->flush_scope()->track();
  if (!share) {
    refuse(*client);
    co_return std::nullopt;
  }
  co_return Admission{std::move(client), std::move(*slot), std::move(*share)};
}

Task<bool> AckSender::submit_frame(SharedBytes frame) {
  const auto self = shared_from_this();
  auto admission = co_await admit();
  if (!admission) co_return false;
  auto runtime = admission->client->runtime();
  auto task = send_ack_frame_task(std::move(admission->client), std::move(frame), std::move(admission->share));
  runtime->spawn(holding_slot(std::move(task), std::move(admission->slot)), "transport ack");
  co_return true;
}

Task<bool> AckSender::submit_stanza(NodePtr stanza) {
  const auto self = shared_from_this();
  auto admission = co_await admit();
  if (!admission) co_return false;
  auto runtime = admission->client->runtime();
  auto task = send_queued_ack_task(std::move(admission->client), std::move(stanza), std::move(admission->share));
  runtime->spawn(holding_slot(std::move(task), std::move(admission->slot)), "transport ack");
  co_return true;
}

}  // namespace ferrule::client::transport_ack
