// client_transport_ack.cpp - the client's transport <ack>s: built with the
// account's own JID, sent inline or through the bounded ack sender, and the
// ack owed for a message that could not be decrypted.
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/accessors/transient_send_error.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/transport_ack/ack_sender.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::binary::Jid;

namespace {

std::shared_ptr<spdlog::logger> node_io_log() {
  return support::logger_for("ferrule::client::node_io");
}

}  // namespace

std::expected<SharedBytes, AckBuildError> Client::build_ack_for(const Node& stanza, bool sender_participant) const {
  std::optional<Jid> own_pn;
  if (persistence_) {
    // The snapshot is taken under the record's lock, which is let go at once.
    const auto device = persistence_->device_snapshot();
    if (device->pn) own_pn = *device->pn;
  }
  return build_ack(stanza, own_pn, sender_participant);
}

support::Task<std::expected<void, ClientError>> Client::send_ack_now(NodePtr stanza) {
  const auto self = shared_from_this();
  if (expected_disconnect()) co_return std::expected<void, ClientError>{};
  if (!is_connected()) co_return std::unexpected(ClientError::not_connected());
  auto bytes = build_ack_for(*stanza, /*sender_participant=*/true);
  if (!bytes) {
    node_io_log()->warn("Failed to encode ack: {}", bytes.error().message());
    co_return std::expected<void, ClientError>{};
  }
  co_return co_await send_frame(std::move(*bytes));
}

support::Task<void> Client::send_ack_for(NodePtr stanza) {
  const auto self = shared_from_this();
  if (direct_acks()) {
    const auto sent = co_await send_ack_now(std::move(stanza));
    if (!sent && !accessors::is_transient(sent.error())) {
      node_io_log()->warn("Failed to send ack: {}", sent.error().message());
    }
    co_return;
  }
  std::shared_ptr<transport_ack::AckSender> sender;
  {
    const std::lock_guard lock(ack_sender_lock_);
    if (!ack_sender_) ack_sender_ = transport_ack::AckSender::create(self);
    sender = ack_sender_;
  }
  static_cast<void>(co_await sender->submit_stanza(std::move(stanza)));
}

support::Task<void> Client::send_transport_ack(NodePtr stanza) {
  const auto self = shared_from_this();
  auto bytes = build_ack_for(*stanza, /*sender_participant=*/false);
  if (!bytes) {
    node_io_log()->warn("Failed to encode transport ack: {}", bytes.error().message());
    co_return;
  }
  const auto sent = co_await send_frame(std::move(*bytes));
  if (!sent && !accessors::is_transient(sent.error())) {
    node_io_log()->warn("Failed to send transport ack for undecryptable message: {}", sent.error().message());
  }
}

}  // namespace ferrule::client
