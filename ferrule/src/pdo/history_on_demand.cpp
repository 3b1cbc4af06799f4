#include "ferrule/src/pdo/history_on_demand.h"

#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/pdo/pdo_services.h"
#include "ferrule/src/request/send_conversion/downcast_client_error.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pdo {

namespace {

using ferrule::ferroschema::Message;
using ferrule::ferroschema::PeerDataOperationRequestMessage;
using ferrule::ferroschema::ProtocolMessage;

std::uint64_t unix_seconds(const ferrule::client::Client& client) {
  const auto since_epoch = client.clock()->system_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis / 1000);
}

}  // namespace

std::optional<Jid> own_primary_destination(const ferrule::ferrobase::store::device::Device& device) {
  if (device.lid) return device.lid->to_bare();
  if (device.pn) return device.pn->to_bare();
  return std::nullopt;
}

Message build_history_request_message(const HistoryOnDemand& request) {
  Message message;
  auto* protocol = message.mutable_protocol_message();
  protocol->set_type(ProtocolMessage::PEER_DATA_OPERATION_REQUEST_MESSAGE);
  auto* operation = protocol->mutable_peer_data_operation_request_message();
  operation->set_peer_data_operation_request_type(PeerDataOperationRequestMessage::HISTORY_SYNC_ON_DEMAND);
  auto* history = operation->mutable_history_sync_on_demand_request();
  history->set_chat_jid(request.chat.to_string());
  history->set_oldest_msg_id(request.oldest_msg_id);
  history->set_oldest_msg_from_me(request.oldest_msg_from_me);
  // The wire field is a signed 32-bit number; the count is passed through.
  history->set_on_demand_msg_count(static_cast<std::int32_t>(request.count));
  history->set_oldest_msg_timestamp_ms(request.oldest_msg_timestamp_ms);
  return message;
}

Task<std::expected<void, ferrule::request::SendError>> send_pdo_message(const PdoSender& sender, Jid destination,
                                                                        std::string id,
                                                                        std::shared_ptr<const Message> message) {
  if (!sender.send_message) {
    co_return std::unexpected(ferrule::request::SendError::internal(GeneralError::msg("no message send path")));
  }
  auto pending_1 = sender.send_message(PdoSendRequest{std::move(destination), std::move(id), std::move(message), {}});
  auto sent = co_await std::move(pending_1);
  co_return sent;
}

PdoSender client_pdo_sender(const std::shared_ptr<ferrule::client::Client>& client) {
  PdoSender sender;
  const auto state = client ? PdoState::installed(*client) : nullptr;
  if (!state) return sender;
  const std::weak_ptr<ferrule::client::Client> weak = client;
  if (state->services().ensure_sessions) {
    sender.ensure_sessions = [weak, state](Jid destination) -> Task<std::expected<void, GeneralError>> {
      auto held = weak.lock();
      if (!held) co_return std::unexpected(GeneralError::msg("the client is going away"));
      auto ensuring = state->services().ensure_sessions(std::move(held), std::move(destination));
      co_return co_await std::move(ensuring);
    };
  }
  if (state->services().send_message) {
    sender.send_message = [weak, state](PdoSendRequest request) -> Task<std::expected<void, ferrule::request::SendError>> {
      auto held = weak.lock();
      if (!held) co_return std::unexpected(ferrule::request::SendError::internal(GeneralError::msg("the client is going away")));
      auto sending = state->services().send_message(std::move(held), std::move(request.to), std::move(request.message),
                                                    std::move(request.id));
      auto sent = co_await std::move(sending);
      if (!sent) co_return std::unexpected(ferrule::request::send_conversion::downcast_client_error(std::move(sent).error()));
      co_return std::expected<void, ferrule::request::SendError>{};
    };
  }
  return sender;
}

Task<std::expected<std::string, GeneralError>> request_history_on_demand(const ferrule::client::Client& client,
                                                                         const PdoSender& sender,
                                                                         HistoryOnDemand request) {
  std::optional<Jid> destination;
  if (const auto& persistence = client.persistence()) destination = own_primary_destination(*persistence->device_snapshot());
  if (!destination) co_return std::unexpected(GeneralError::msg("no own JID to send the history request to"));

  auto message = std::make_shared<const Message>(build_history_request_message(request));
  ferrule::ferrobase::support::logger_for("ferrule::pdo")
      ->info("Sending PDO history sync on-demand request for chat {} (count={}) to {}",
             ferrule::handlers::redacted_jid(request.chat), request.count,
             ferrule::handlers::redacted_jid(*destination));

  if (sender.ensure_sessions) {
    auto pending_2 = sender.ensure_sessions(*destination);
    auto sessions = co_await std::move(pending_2);
    if (!sessions) co_return std::unexpected(std::move(sessions.error()));
  }

  std::optional<Jid> own_pn;
  if (const auto& persistence = client.persistence()) own_pn = persistence->device_snapshot()->pn;
  std::string id = ferrule::ferrobase::stanza::generate_message_id(own_pn, unix_seconds(client));

  auto pending_3 = send_pdo_message(sender, *destination, id, std::move(message));
  auto sent = co_await std::move(pending_3);
  if (!sent) co_return std::unexpected(GeneralError::from(std::move(sent.error())));
  co_return id;
}

}  // namespace ferrule::pdo
