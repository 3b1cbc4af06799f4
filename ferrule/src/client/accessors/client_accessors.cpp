// client_accessors.cpp - the client's own JIDs and push name, its socket,
// the stanza waiters and the last step before a stanza is written.
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/accessors/sent_frame_observer.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/node_io/redacted_stanza.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {

namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

/// The device record's current snapshot, or null without a record.
std::shared_ptr<const ferrule::ferrobase::store::device::Device> accessor_snapshot(
    const std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager>& persistence) {
  if (!persistence) return nullptr;
  return persistence->device_snapshot();
}

}  // namespace

std::optional<Jid> Client::own_pn() const {
  const auto device = accessor_snapshot(persistence_);
  if (!device) return std::nullopt;
  return device->pn;
}

std::optional<Jid> Client::own_lid() const {
  const auto device = accessor_snapshot(persistence_);
  if (!device) return std::nullopt;
  return device->lid;
}

std::string Client::own_push_name() const {
  const auto device = accessor_snapshot(persistence_);
  if (!device) return {};
  return device->push_name;
}

std::optional<Jid> Client::own_jid_for(const Jid& peer) const {
  const auto device = accessor_snapshot(persistence_);
  if (!device) return std::nullopt;
  const bool lid_first = peer.server == JidServer::Lid;
  const auto& first = lid_first ? device->lid : device->pn;
  const auto& second = lid_first ? device->pn : device->lid;
  if (first) return first->to_bare();
  if (second) return second->to_bare();
  return std::nullopt;
}

std::expected<std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket>, ClientError>
Client::socket_or_not_connected() const {
  auto socket = noise_socket();
  if (!socket) return std::unexpected(ClientError::not_connected());
  return socket;
}

accessors::NodeWaiter Client::wait_for_node(accessors::NodeFilter filter) {
  return incoming_waiters_.add(std::move(filter), runtime_->executor());
}

std::size_t Client::dispatch_node_waiters(const NodePtr& node) {
  if (incoming_waiters_.count() == 0) return 0;
  return incoming_waiters_.dispatch(node);
}

accessors::NodeWaiter Client::observe_outgoing(accessors::NodeFilter filter) {
  return outgoing_observers_.add(std::move(filter), runtime_->executor());
}

std::expected<SharedBytes, ClientError> Client::prepare_outgoing_node(const Node& node) {
  const auto send_log = ferrule::ferrobase::support::logger_for("Client/Send");
  if (send_log->should_log(spdlog::level::debug)) send_log->debug("{}", node_io::redacted_stanza(node));
  if (outgoing_observers_.count() != 0) outgoing_observers_.dispatch(std::make_shared<const Node>(node));
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(node);
  if (!encoded) {
    ferrule::ferrobase::support::logger_for("ferrule::client::messaging")
        ->error("Failed to marshal node: {}", encoded.error().message());
    return std::unexpected(ClientError::internal(
        request::GeneralError::context("failed to marshal a stanza", std::move(encoded).error())));
  }
  return SharedBytes(std::move(*encoded));
}

void Client::drop_pending_waiters() { outgoing_observers_.drop_all(); }

std::shared_ptr<ferrule::ferrobase::socket::SentFrameObserver> Client::sent_frame_observer() {
  std::call_once(sent_frame_observer_once_, [this] {
    if (events_) sent_frame_observer_ = std::make_shared<accessors::ClientSentFrameObserver>(events_);
  });
  return sent_frame_observer_;
}

}  // namespace ferrule::client
