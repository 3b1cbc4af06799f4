#include "testkit/localservice/peer_messages.h"

#include <utility>

#include <openssl/rand.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
namespace schema = ferrule::ferroschema;

constexpr std::size_t kMaxPadding = 16;

Bytes encoded(const schema::Message& message) {
  const auto text = schema::encode_message(message);
  return Bytes(text.begin(), text.end());
}

}  // namespace

Bytes pad_plaintext(Bytes encoded_message) {
  std::uint8_t draw = 0;
  if (RAND_bytes(&draw, 1) != 1) draw = 0;
  const auto count = static_cast<std::uint8_t>(1 + draw % kMaxPadding);
  encoded_message.insert(encoded_message.end(), count, count);
  return encoded_message;
}

std::expected<Bytes, PeerError> unpad_plaintext(ByteView padded) {
  if (padded.empty()) return std::unexpected(PeerError{"the plaintext is empty"});
  const auto count = padded.back();
  if (count == 0 || count > padded.size()) {
    return std::unexpected(PeerError{"invalid padding length " + std::to_string(count)});
  }
  for (std::size_t i = padded.size() - count; i < padded.size(); ++i) {
    if (padded[i] != count) return std::unexpected(PeerError{"invalid padding bytes"});
  }
  return Bytes(padded.begin(), padded.end() - count);
}

Bytes padded_text_message(std::string_view text) {
  schema::Message message;
  message.set_conversation(std::string(text));
  return pad_plaintext(encoded(message));
}

Bytes padded_distribution_message(const Jid& group, ByteView distribution) {
  schema::Message message;
  auto* body = message.mutable_sender_key_distribution_message();
  body->set_group_id(group.to_string());
  body->set_axolotl_sender_key_distribution_message(std::string(distribution.begin(), distribution.end()));
  return pad_plaintext(encoded(message));
}

std::expected<ReadPlaintext, PeerError> read_plaintext(ByteView padded) {
  auto unpadded = unpad_plaintext(padded);
  if (!unpadded) return std::unexpected(unpadded.error());
  schema::Message message;
  const auto decoded = schema::decode_message(*unpadded, message);
  if (!decoded) return std::unexpected(PeerError{"the plaintext is no Message: " + decoded.error().message()});
  ReadPlaintext read;
  if (message.has_conversation()) {
    read.text = message.conversation();
  } else if (message.has_extended_text_message()) {
    read.text = message.extended_text_message().text();
  }
  if (message.has_sender_key_distribution_message()) {
    const auto& body = message.sender_key_distribution_message();
    read.distribution_group = body.group_id();
    const auto& bytes = body.axolotl_sender_key_distribution_message();
    read.distribution.assign(bytes.begin(), bytes.end());
  }
  if (message.has_protocol_message() &&
      message.protocol_message().type() == schema::ProtocolMessage::PEER_DATA_OPERATION_REQUEST_MESSAGE) {
    const auto& operation = message.protocol_message().peer_data_operation_request_message();
    if (operation.peer_data_operation_request_type() == schema::PeerDataOperationRequestMessage::HISTORY_SYNC_ON_DEMAND &&
        operation.has_history_sync_on_demand_request()) {
      const auto& request = operation.history_sync_on_demand_request();
      read.history_request_chat = request.chat_jid();
      read.history_request_count = request.on_demand_msg_count();
    }
  }
  return read;
}

Node enc_node(PeerCiphertext ciphertext) {
  return NodeBuilder("enc").attr("v", "2").attr("type", ciphertext.type).bytes(std::move(ciphertext.bytes)).build();
}

Node peer_message_stanza(const Jid& sender, std::string id, std::uint64_t unix_time, std::vector<Node> encs,
                         std::optional<Jid> group) {
  auto builder = group ? NodeBuilder("message").attr_jid("from", *group).attr_jid("participant", sender)
                       : NodeBuilder("message").attr_jid("from", sender);
  return std::move(builder)
      .attr("id", id)
      .attr("t", std::to_string(unix_time))
      .attr("type", "text")
      .children(std::move(encs))
      .build();
}

Node delivery_receipt(const Jid& chat, const Jid& peer_device, std::string id, std::uint64_t unix_time) {
  auto builder = NodeBuilder("receipt").attr("id", id).attr("t", std::to_string(unix_time));
  if (chat.server == JidServer::Group) {
    return std::move(builder).attr_jid("from", chat).attr_jid("participant", peer_device).build();
  }
  return std::move(builder).attr_jid("from", peer_device).build();
}

}  // namespace testkit::localservice
