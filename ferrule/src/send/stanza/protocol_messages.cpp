// protocol_messages.cpp - edit and revoke protocol messages.
#include "ferrule/src/send/stanza/protocol_messages.h"

#include <utility>

namespace ferrule::send::stanza {

namespace {

void fill_key(ferrule::ferroschema::MessageKey& key, const ferrule::ferrobase::binary::Jid& chat, bool from_me,
              std::string id, std::optional<std::string> participant) {
  key.set_remote_jid(chat.to_string());
  key.set_from_me(from_me);
  key.set_id(std::move(id));
  if (participant) key.set_participant(std::move(*participant));
}

}  // namespace

ferrule::ferroschema::Message build_edit_message(const ferrule::ferrobase::binary::Jid& chat, std::string target_id,
                                                 std::optional<std::string> participant,
                                                 ferrule::ferroschema::Message new_content, std::int64_t now_ms) {
  ferrule::ferroschema::Message message;
  auto* protocol = message.mutable_protocol_message();
  fill_key(*protocol->mutable_key(), chat, true, std::move(target_id), std::move(participant));
  protocol->set_type(ferrule::ferroschema::ProtocolMessage::MESSAGE_EDIT);
  *protocol->mutable_edited_message() = std::move(new_content);
  protocol->set_timestamp_ms(now_ms);
  return message;
}

ferrule::ferroschema::Message build_revoke_message(const ferrule::ferrobase::binary::Jid& chat, bool from_me,
                                                   std::string target_id, std::optional<std::string> participant) {
  ferrule::ferroschema::Message message;
  auto* protocol = message.mutable_protocol_message();
  fill_key(*protocol->mutable_key(), chat, from_me, std::move(target_id), std::move(participant));
  protocol->set_type(ferrule::ferroschema::ProtocolMessage::REVOKE);
  return message;
}

std::expected<void, ferrule::request::SendError> check_status_revoke(const ferrule::ferroschema::Message& message,
                                                                     const std::optional<std::string>& revoked_id) {
  if (!revoked_id) return {};
  if (revoked_id->empty()) {
    return std::unexpected(ferrule::request::SendError::invalid_request("status message ID must not be empty"));
  }
  if (message.has_protocol_message()) {
    const auto& protocol = message.protocol_message();
    if (protocol.type() == ferrule::ferroschema::ProtocolMessage::REVOKE && protocol.has_key() &&
        protocol.key().id() == *revoked_id) {
      return std::unexpected(ferrule::request::SendError::invalid_request(
          "status revoke stanza ID must differ from the revoked message ID"));
    }
  }
  return {};
}

}  // namespace ferrule::send::stanza
