#include "ferrule/src/pdo/operations/pdo_request.h"

#include <chrono>
#include <utility>

#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/pdo/history_on_demand.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pdo::operations {

namespace {

std::uint64_t pdo_unix_seconds(const ferrule::client::Client& client) {
  const auto since_epoch = client.clock()->system_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis / 1000);
}

GeneralError not_available(std::string_view what) {
  return GeneralError::msg(std::string(what) + " is not available to the peer data operations in this client");
}

}  // namespace

std::expected<Jid, GeneralError> primary_jid(const ferrule::client::Client& client) {
  if (const auto& persistence = client.persistence()) {
    if (const auto device = persistence->device_snapshot()) {
      if (auto primary = ferrule::pdo::own_primary_destination(*device)) return std::move(*primary);
    }
  }
  return std::unexpected(GeneralError::from(ferrule::request::ClientError::not_logged_in()));
}

std::string request_id_now(const ferrule::client::Client& client) {
  std::optional<Jid> own_pn;
  if (const auto& persistence = client.persistence()) {
    if (const auto device = persistence->device_snapshot()) own_pn = device->pn;
  }
  return ferrule::ferrobase::stanza::generate_message_id(own_pn, pdo_unix_seconds(client));
}

SharedMessage wrap_request(ferrule::ferroschema::PeerDataOperationRequestMessage record) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  auto* protocol = message->mutable_protocol_message();
  protocol->set_type(ferrule::ferroschema::ProtocolMessage::PEER_DATA_OPERATION_REQUEST_MESSAGE);
  *protocol->mutable_peer_data_operation_request_message() = std::move(record);
  return message;
}

Task<std::expected<void, GeneralError>> ensure_primary_session(ClientPtr client, Jid primary) {
  const auto state = client ? PdoState::installed(*client) : nullptr;
  if (!state || !state->services().ensure_sessions) co_return std::unexpected(not_available("session set-up"));
  auto ensuring = state->services().ensure_sessions(std::move(client), std::move(primary));
  co_return co_await std::move(ensuring);
}

Task<std::expected<void, GeneralError>> send_to_primary(ClientPtr client, Jid to, SharedMessage message,
                                                        std::string id) {
  const auto state = client ? PdoState::installed(*client) : nullptr;
  if (!state || !state->services().send_message) co_return std::unexpected(not_available("the message send"));
  auto sending = state->services().send_message(std::move(client), std::move(to), std::move(message), std::move(id));
  co_return co_await std::move(sending);
}

Task<std::expected<std::string, GeneralError>> send_request(ClientPtr client, Jid primary, SharedMessage message) {
  std::string id = request_id_now(*client);
  auto sending = send_to_primary(std::move(client), std::move(primary), std::move(message), id);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent).error());
  co_return id;
}

}  // namespace ferrule::pdo::operations
