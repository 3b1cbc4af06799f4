#include "testkit/localservice/peer_rules.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/usync_answers.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::time(nullptr));
}

const Bytes* bytes_of_node(const Node& node) {
  if (!node.content) return nullptr;
  return std::get_if<Bytes>(&*node.content);
}

std::vector<const Node*> children_tagged(const Node& node, std::string_view tag) {
  std::vector<const Node*> out;
  if (const auto* children = node.children()) {
    for (const auto& child : *children) {
      if (child.tag.view() == tag) out.push_back(&child);
    }
  }
  return out;
}

/// The service's acknowledgement of a client message: the message class
/// and the message's id, from where the message was addressed.
Node message_ack(const Node& stanza, const Jid& to) {
  return NodeBuilder("ack")
      .attr("class", "message")
      .attr("id", attr_of(stanza, "id").value_or(""))
      .attr_jid("from", to)
      .attr("t", std::to_string(now_seconds()))
      .build();
}

}  // namespace

PeerMailroom::PeerMailroom(std::shared_ptr<PeerDirectory> directory, Journal& journal)
    : directory_(std::move(directory)), journal_(&journal) {}

std::optional<Jid> PeerMailroom::client_device(const ReplyContext& context) {
  if (context.login == nullptr || context.login->is_registration || !context.login->phone_number) return std::nullopt;
  Jid jid;
  jid.user = ferrule::ferrobase::binary::CompactText(std::to_string(*context.login->phone_number));
  jid.server = JidServer::Pn;
  jid.device = static_cast<std::uint16_t>(context.login->device);
  return jid;
}

bool PeerMailroom::is_for_peers(const Node& stanza) const {
  if (stanza.tag.view() != "message") return false;
  const auto to = jid_attr(stanza, "to");
  if (!to) return false;
  return directory_->account(*to) != nullptr || directory_->group_members(*to) != nullptr;
}

void PeerMailroom::refuse(const ReplyContext& context, std::string reason) {
  journal_->record(context.connection, EntryKind::PeerRefused, std::move(reason));
}

std::vector<Node> PeerMailroom::on_client_message(const Node& stanza, const ReplyContext& context) {
  std::vector<Node> out;
  const auto to = jid_attr(stanza, "to");
  if (!to) return out;
  out.push_back(message_ack(stanza, *to));
  const auto sender = client_device(context);
  const auto id = attr_of(stanza, "id").value_or("");
  if (!sender) {
    refuse(context, "message " + id + ": the connection has no logged-in device to read it from");
    return out;
  }
  const bool to_group = directory_->group_members(*to) != nullptr;
  bool any = false;
  for (const auto* participants : children_tagged(stanza, "participants")) {
    for (const auto* entry : children_tagged(*participants, "to")) {
      const auto device_jid = jid_attr(*entry, "jid");
      auto* peer = device_jid ? directory_->device(*device_jid) : nullptr;
      if (peer == nullptr) continue;  // the client's own devices, or devices no peer has
      for (const auto* enc : children_tagged(*entry, "enc")) {
        any = true;
        read_pairwise(*enc, *peer, *sender, stanza, context, out);
      }
    }
  }
  for (const auto* enc : children_tagged(stanza, "enc")) {
    any = true;
    const auto type = attr_of(*enc, "type").value_or("");
    if (type == "skmsg") {
      if (!to_group) {
        refuse(context, "message " + id + ": a skmsg to " + to->to_string() + ", which is no group");
        continue;
      }
      read_group(*enc, *to, *sender, stanza, context, out);
      continue;
    }
    // A pairwise <enc> outside <participants> is for the device `to` names,
    // or, sent to a group or broadcast list, for its `participant` (a
    // message sent again to the one member that asked for it).
    const auto participant = jid_attr(stanza, "participant");
    auto* peer = directory_->device(participant ? *participant : *to);
    if (peer == nullptr) {
      refuse(context, "message " + id + ": a " + type + " to " + to->to_string() + ", which names no peer device");
      continue;
    }
    read_pairwise(*enc, *peer, *sender, stanza, context, out);
  }
  if (!any) refuse(context, "message " + id + " to " + to->to_string() + " carries no <enc> for a peer");
  return out;
}

void PeerMailroom::read_pairwise(const Node& enc, PeerDevice& peer, const Jid& sender, const Node& stanza,
                                 const ReplyContext& context, std::vector<Node>& out) {
  const auto id = attr_of(stanza, "id").value_or("");
  const auto type = attr_of(enc, "type").value_or("");
  const auto* ciphertext = bytes_of_node(enc);
  if (ciphertext == nullptr) {
    refuse(context, peer.jid().to_string() + " refused message " + id + ": its " + type + " holds no bytes");
    return;
  }
  auto padded = peer.decrypt_from(sender, type, *ciphertext);
  if (!padded) {
    refuse(context, peer.jid().to_string() + " refused message " + id + ": " + padded.error().message());
    return;
  }
  const auto to = jid_attr(stanza, "to");
  std::optional<Jid> group;
  if (to && directory_->group_members(*to) != nullptr) group = to->to_bare();
  read_plaintext_of(peer, sender, group, *padded, type, stanza, context, out);
}

void PeerMailroom::read_group(const Node& enc, const Jid& group, const Jid& sender, const Node& stanza,
                              const ReplyContext& context, std::vector<Node>& out) {
  const auto id = attr_of(stanza, "id").value_or("");
  const auto* ciphertext = bytes_of_node(enc);
  for (const auto& member : *directory_->group_members(group)) {
    const auto* account = directory_->account(member);
    if (account == nullptr) continue;  // the client's own user, or a member without a peer
    for (const auto& peer : account->devices()) {
      if (ciphertext == nullptr) {
        refuse(context, peer->jid().to_string() + " refused message " + id + ": its skmsg holds no bytes");
        continue;
      }
      auto padded = peer->group_decrypt(group.to_bare(), sender, *ciphertext);
      if (!padded) {
        refuse(context, peer->jid().to_string() + " refused message " + id + ": " + padded.error().message());
        continue;
      }
      read_plaintext_of(*peer, sender, group.to_bare(), *padded, "skmsg", stanza, context, out);
    }
  }
}

void PeerMailroom::read_plaintext_of(PeerDevice& peer, const Jid& sender, std::optional<Jid> group,
                                     const Bytes& padded, std::string_view kind, const Node& stanza,
                                     const ReplyContext& context, std::vector<Node>& out) {
  const auto id = attr_of(stanza, "id").value_or("");
  auto read = read_plaintext(padded);
  if (!read) {
    refuse(context, peer.jid().to_string() + " refused message " + id + ": " + read.error().message());
    return;
  }
  if (read->distribution_group) {
    const auto named = Jid::parse(*read->distribution_group);
    if (!group || !named || named->to_bare() != *group) {
      refuse(context, peer.jid().to_string() + " refused the sender key in message " + id + ": it names group " +
                          *read->distribution_group);
    } else if (auto processed = peer.process_distribution(*group, sender, read->distribution); !processed) {
      refuse(context, peer.jid().to_string() + " refused the sender key in message " + id + ": " +
                          processed.error().message());
    } else {
      journal_->record(context.connection, EntryKind::PeerRead,
                       peer.jid().to_string() + " read " + std::string(kind) + " from " + sender.to_string() +
                           ": sender key for " + group->to_string());
    }
  }
  if (read->history_request_chat) {
    journal_->record(context.connection, EntryKind::PeerRead,
                     peer.jid().to_string() + " read " + std::string(kind) + " from " + sender.to_string() +
                         ": history request for " + *read->history_request_chat +
                         " (count=" + std::to_string(read->history_request_count) + ")");
  }
  if (!read->text) return;
  journal_->record(context.connection, EntryKind::PeerRead,
                   peer.jid().to_string() + " read " + std::string(kind) + " from " + sender.to_string() + ": " +
                       *read->text);
  const Jid chat = group ? *group : peer.jid().to_bare();
  out.push_back(delivery_receipt(chat, peer.jid(), id, now_seconds()));
  if (!text_handler_) return;
  auto replies = text_handler_(PeerText{peer.jid(), sender, group, id, *read->text});
  for (auto& reply : replies) out.push_back(std::move(reply));
}

std::expected<Node, PeerError> PeerMailroom::text_from(PeerDevice& peer, const Jid& client_device_jid,
                                                       std::string_view text, std::string message_id) {
  auto ciphertext = peer.encrypt_for(client_device_jid, padded_text_message(text));
  if (!ciphertext) return std::unexpected(ciphertext.error());
  std::vector<Node> encs;
  encs.push_back(enc_node(std::move(*ciphertext)));
  return peer_message_stanza(peer.jid(), std::move(message_id), now_seconds(), std::move(encs));
}

std::expected<Node, PeerError> PeerMailroom::group_text_from(PeerDevice& peer, const Jid& group,
                                                             const Jid& client_device_jid, std::string_view text,
                                                             std::string message_id) {
  std::vector<Node> encs;
  const auto key = group.to_bare().to_string() + "|" + client_device_jid.to_string() + "|" + peer.jid().to_string();
  const bool first = std::find(distributed_.begin(), distributed_.end(), key) == distributed_.end();
  if (first) {
    auto distribution = peer.sender_key_distribution(group.to_bare());
    if (!distribution) return std::unexpected(distribution.error());
    auto carried = peer.encrypt_for(client_device_jid, padded_distribution_message(group.to_bare(), *distribution));
    if (!carried) return std::unexpected(carried.error());
    encs.push_back(enc_node(std::move(*carried)));
  }
  auto ciphertext = peer.group_encrypt(group.to_bare(), padded_text_message(text));
  if (!ciphertext) return std::unexpected(ciphertext.error());
  encs.push_back(enc_node(PeerCiphertext{"skmsg", std::move(*ciphertext)}));
  if (first) distributed_.push_back(key);
  return peer_message_stanza(peer.jid(), std::move(message_id), now_seconds(), std::move(encs), group.to_bare());
}

void install_peer_rules(LocalService& service, std::shared_ptr<PeerMailroom> mailroom) {
  auto& rules = service.rules();
  // Shares the mailroom's ownership: the directory lives as long as either.
  auto directory = std::shared_ptr<PeerDirectory>(mailroom, &mailroom->directory());
  rules.when(Match::iq("get").attr("xmlns", "usync").child(Match::tag("usync")),
             Script().reply(usync_responder(directory)));
  rules.when(Match::iq("get").attr("xmlns", "encrypt").child(Match::tag("key")),
             Script().reply(pre_key_responder(directory)));
  std::weak_ptr<PeerMailroom> weak = mailroom;
  rules.when(Match::tag("message").where("addressed to a peer or a peer group",
                                         [weak](const Node& stanza) {
                                           const auto room = weak.lock();
                                           return room && room->is_for_peers(stanza);
                                         }),
             Script().reply([mailroom](const ReplyContext& context) -> std::vector<Node> {
               if (context.trigger == nullptr) return {};
               return mailroom->on_client_message(*context.trigger, context);
             }));
}

PeerTextHandler echo_replies(std::weak_ptr<PeerMailroom> mailroom, std::string prefix) {
  return [mailroom = std::move(mailroom), prefix = std::move(prefix)](const PeerText& text) -> std::vector<Node> {
    const auto room = mailroom.lock();
    auto* peer = room ? room->directory().device(text.peer) : nullptr;
    if (peer == nullptr || text.group) return {};
    auto reply = room->text_from(*peer, text.sender, prefix + text.text, "PEER" + text.message_id);
    if (!reply) return {};
    return {std::move(*reply)};
  };
}

}  // namespace testkit::localservice
