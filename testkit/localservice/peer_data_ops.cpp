#include "testkit/localservice/peer_data_ops.h"

#include <ctime>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/peer_rules.h"
#include "testkit/localservice/usync_answers.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
namespace schema = ferrule::ferroschema;

std::uint64_t phone_now_seconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

const Node* phone_child(const Node& node, std::string_view tag) {
  if (const auto* children = node.children()) {
    for (const auto& child : *children) {
      if (child.tag.view() == tag) return &child;
    }
  }
  return nullptr;
}

}  // namespace

PhoneDataOps::PhoneDataOps(std::shared_ptr<PeerDirectory> directory, Journal& journal)
    : directory_(std::move(directory)), journal_(&journal) {}

bool PhoneDataOps::is_for_phone(const Node& stanza) const {
  if (stanza.tag.view() != "message" || attr_of(stanza, "category") != "peer") return false;
  const auto to = jid_attr(stanza, "to");
  return to && to->device == 0 && directory_->account(*to) != nullptr;
}

void PhoneDataOps::hold(std::string message_id, schema::WebMessageInfo record) {
  const std::lock_guard lock(mutex_);
  held_[std::move(message_id)] = record.SerializeAsString();
}

void PhoneDataOps::set_silent(bool silent) {
  const std::lock_guard lock(mutex_);
  silent_ = silent;
}

std::vector<PhoneRequest> PhoneDataOps::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Node> PhoneDataOps::on_peer_message(const Node& stanza, const ReplyContext& context) {
  std::vector<Node> out;
  const auto to = jid_attr(stanza, "to");
  const auto id = attr_of(stanza, "id").value_or("");
  if (!to) return out;
  out.push_back(NodeBuilder("ack")
                    .attr("class", "message")
                    .attr("id", id)
                    .attr_jid("from", *to)
                    .attr("t", std::to_string(phone_now_seconds()))
                    .build());
  auto refuse = [&](std::string why) {
    journal_->record(context.connection, EntryKind::PeerRefused, "the phone refused peer message " + id + ": " + why);
  };
  const auto sender = PeerMailroom::client_device(context);
  auto* phone = directory_->device(to->to_bare());
  const auto* enc = phone_child(stanza, "enc");
  if (!sender || phone == nullptr || enc == nullptr || !enc->content) {
    refuse("no logged-in device, no phone or no <enc>");
    return out;
  }
  const auto* ciphertext = std::get_if<Bytes>(&*enc->content);
  const auto type = attr_of(*enc, "type").value_or("");
  if (ciphertext == nullptr) {
    refuse("the <enc> carries no bytes");
    return out;
  }
  auto padded = phone->decrypt_from(*sender, type, *ciphertext);
  if (!padded) {
    refuse(padded.error().message());
    return out;
  }
  auto plain = unpad_plaintext(*padded);
  if (!plain) {
    refuse(plain.error().message());
    return out;
  }
  schema::Message message;
  if (!ferrule::ferroschema::decode_message(*plain, message) || !message.has_protocol_message() ||
      !message.protocol_message().has_peer_data_operation_request_message()) {
    refuse("no peer data operation request in it");
    return out;
  }
  PhoneRequest read{.message_id = id,
                    .category = attr_of(stanza, "category"),
                    .push_priority = attr_of(stanza, "push_priority"),
                    .privacy_sensitive = attr_of(stanza, "privacy_sensitive"),
                    .enc_type = type,
                    .device_identity = phone_child(stanza, "device-identity") != nullptr,
                    .request = message.protocol_message().peer_data_operation_request_message()};
  journal_->record(context.connection, EntryKind::PeerRead,
                   phone->jid().to_string() + " read peer " + type + " from " + sender->to_string() +
                       ": peer data operation " + std::to_string(read.request.peer_data_operation_request_type()));

  // The answer: every held message the request names, in one response.
  schema::Message answer;
  auto* protocol = answer.mutable_protocol_message();
  protocol->set_type(schema::ProtocolMessage::PEER_DATA_OPERATION_REQUEST_RESPONSE_MESSAGE);
  auto* response = protocol->mutable_peer_data_operation_request_response_message();
  response->set_stanza_id(id);
  bool any = false;
  std::uint64_t answer_number = 0;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(read);
    if (!silent_) {
      for (const auto& asked : read.request.placeholder_message_resend_request()) {
        const auto held = held_.find(asked.message_key().id());
        if (held == held_.end()) continue;
        response->add_peer_data_operation_result()->mutable_placeholder_message_resend_response()
            ->set_web_message_info_bytes(held->second);
        any = true;
      }
    }
    answer_number = ++answers_;
  }
  if (!any) return out;
  const auto encoded = ferrule::ferroschema::encode_message(answer);
  auto sealed = phone->encrypt_for(*sender, pad_plaintext(Bytes(encoded.begin(), encoded.end())));
  if (!sealed) {
    refuse("the answer could not be encrypted: " + sealed.error().message());
    return out;
  }
  std::vector<Node> encs;
  encs.push_back(enc_node(std::move(*sealed)));
  out.push_back(peer_message_stanza(phone->jid(), "PHONEPDO" + std::to_string(answer_number), phone_now_seconds(),
                                    std::move(encs)));
  return out;
}

void install_phone_data_ops(LocalService& service, std::shared_ptr<PhoneDataOps> ops) {
  std::weak_ptr<PhoneDataOps> weak = ops;
  service.rules().when(Match::tag("message").where("a peer message to the own phone",
                                                   [weak](const Node& stanza) {
                                                     const auto held = weak.lock();
                                                     return held && held->is_for_phone(stanza);
                                                   }),
                       Script().reply([ops](const ReplyContext& context) -> std::vector<Node> {
                         if (context.trigger == nullptr) return {};
                         return ops->on_peer_message(*context.trigger, context);
                       }));
}

}  // namespace testkit::localservice
