// send_message.cpp - the send entry: checks, route, durable Signal state,
// waiter, write, bookkeeping.
#include "ferrule/src/send/entry/send_message.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ferrule/ferrobase/binary/src/jid_fmt.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/response_waiters.h"
#include "ferrule/src/message/msg_secret/record_secrets.h"
#include "ferrule/src/message/msg_secret/secret_env.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/entry/entry_services.h"
#include "ferrule/src/send/entry/signal_durability.h"
#include "ferrule/src/send/stanza/payload_children.h"

namespace ferrule::send {

namespace {

using ferrule::client::Client;
using ferrule::client::PhashCheckData;
using ferrule::client::ResponseWaiter;
using ferrule::ferrobase::binary::JidServer;
using ferrule::request::SendError;
using ferrule::ferrobase::support::Task;

SendFailure invalid(std::string text) { return SendFailure::from(SendError::invalid_request(std::move(text))); }

std::string status_reaction_text() {
  return fmt::format(
      "send_message to {} requires reaction_message.key.participant = status author (user JID). Use "
      "client.status() for posting new statuses.",
      status_broadcast_jid().to_string());
}

/// The status author a status reaction names, or none.
std::optional<Jid> status_author(const ferrule::ferroschema::Message& message) {
  if (!message.has_reaction_message()) return std::nullopt;
  const auto& reaction = message.reaction_message();
  if (!reaction.has_key() || !reaction.key().has_participant()) return std::nullopt;
  auto parsed = Jid::parse(reaction.key().participant());
  if (!parsed) return std::nullopt;
  if (parsed->server != JidServer::Pn && parsed->server != JidServer::Lid) return std::nullopt;
  return std::move(*parsed);
}

/// The id of an own message that `message` revokes, when it is such a revoke.
std::optional<std::string> revoked_own_id(const ferrule::ferroschema::Message& message) {
  if (!message.has_protocol_message()) return std::nullopt;
  const auto& protocol = message.protocol_message();
  if (protocol.type() != ferrule::ferroschema::ProtocolMessage::REVOKE || !protocol.has_key()) return std::nullopt;
  const auto& key = protocol.key();
  if (!key.from_me() || !key.has_id()) return std::nullopt;
  return key.id();
}

std::int64_t now_seconds(const Client& client) {
  const auto since_epoch = client.clock()->system_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() / 1000;
}

/// The waiter data when the route handed none: the chat, the phash and the
/// devices the send went to.
PhashCheckData plain_check(const Jid& chat, const PreparedSend& prepared) {
  PhashCheckData data;
  data.chat = chat;
  data.expected_phash = *prepared.phash;
  if (prepared.reached_devices) {
    for (const auto& device : *prepared.reached_devices) data.participants.push_back(device.to_string());
  } else if (prepared.resolved_devices) {
    for (const auto& device : prepared.resolved_devices->devices()) data.participants.push_back(device.to_string());
  }
  return data;
}

/// Stores the waiter under `id` (a stored one is dropped); its sequence.
std::uint64_t store_waiter(Client& client, const std::string& id, ResponseWaiter waiter) {
  std::optional<ResponseWaiter> replaced;
  std::uint64_t sequence = 0;
  {
    const auto& table = client.waiter_table();
    const std::lock_guard lock(table->mutex);
    replaced = table->waiters.insert(id, std::move(waiter));
    sequence = table->waiters.sequence_of(id).value_or(0);
  }
  return sequence;  // the replaced waiter is dropped here, outside the lock
}

void remove_waiter(Client& client, const std::string& id, std::uint64_t sequence) {
  const auto& table = client.waiter_table();
  const std::lock_guard lock(table->mutex);
  static_cast<void>(table->waiters.remove_if_sequence(id, sequence));
}

Task<SendResult<PreparedSend>> run_route(const entry::EntryServices& services, const SendMessageRequest& request,
                                         const Jid& target, const std::string& id, std::int64_t time,
                                         bool status_chat, std::uint64_t generation) {
  if (target.server == JidServer::Group) {
    if (!services.group_route) co_return std::unexpected(SendFailure::msg("the group send route is not installed"));
    entry::GroupRouteRequest route{.client = request.client,
                                   .group = target,
                                   .message = request.message,
                                   .id = id,
                                   .extra_nodes = request.extra_nodes,
                                   .edit = request.edit,
                                   .refresh_group_metadata = request.refresh_group_metadata,
                                   .force_device_refresh = request.force_device_refresh,
                                   .skip_sent_record = request.retransmission,
                                   .generation = generation};
    auto preparing = services.group_route(std::move(route));
    co_return co_await std::move(preparing);
  }
  if (request.peer) {
    if (!services.peer_route) co_return std::unexpected(SendFailure::msg("the peer send route is not installed"));
    entry::PeerRouteRequest route{.client = request.client, .to = target, .message = request.message, .id = id};
    auto preparing = services.peer_route(std::move(route));
    co_return co_await std::move(preparing);
  }
  if (!services.direct_route) co_return std::unexpected(SendFailure::msg("the direct send route is not installed"));
  entry::DirectRouteRequest route{.request = DirectSendRequest{.client = request.client,
                                                              .to = target,
                                                              .message = request.message,
                                                              .id = id,
                                                              .timestamp = time,
                                                              .extra_nodes = request.extra_nodes,
                                                              .edit = request.edit,
                                                              .status_chat = status_chat,
                                                              .force_device_refresh = request.force_device_refresh,
                                                              .skip_sent_record = request.retransmission},
                                  .generation = generation};
  auto preparing = services.direct_route(std::move(route));
  co_return co_await std::move(preparing);
}

}  // namespace

Jid status_broadcast_jid() { return Jid::with_user_server("status", JidServer::Broadcast); }

bool is_status_broadcast(const Jid& jid) noexcept {
  return jid.server == JidServer::Broadcast && jid.user.view() == "status";
}

Task<SendResult<std::optional<DeliverySummary>>> send_message(SendMessageRequest request) {
  const auto log = ferrule::ferrobase::support::logger_for(kSendLogTarget);
  if (!request.client) co_return std::unexpected(SendFailure::msg("send without a client"));
  if (!request.message) co_return std::unexpected(invalid("the message to send is missing"));
  auto client = request.client;
  const auto& message = *request.message;

  // 1, 2: time and connection generation.
  const std::int64_t time = request.timestamp.value_or(now_seconds(*client));
  const std::uint64_t generation = client->connection_generation();

  // Checks, in this order, before any route, lock or store access.
  if (auto refused = stanza::find_payload_child(request.extra_nodes)) {
    co_return std::unexpected(SendFailure::from(std::move(*refused)));
  }
  if (request.message_id && request.message_id->empty()) co_return std::unexpected(invalid(kEmptyMessageId));
  if (request.to.server == JidServer::Group) {
    if (auto revoked = revoked_own_id(message)) client->start_group_repair_watch(request.to, std::move(*revoked));
  }
  if (request.to.server == JidServer::Newsletter) co_return std::unexpected(invalid(kNewsletterRefused));
  bool status_chat = false;
  Jid target = request.to;
  if (is_status_broadcast(request.to)) {
    auto author = status_author(message);
    if (!author) co_return std::unexpected(invalid(status_reaction_text()));
    target = std::move(*author);
    status_chat = true;
  }

  const auto services = entry::entry_services(*client);
  if (!services) co_return std::unexpected(SendFailure::msg("the send pipeline is not installed"));

  // Message id.
  std::string id = request.message_id ? *request.message_id
                                      : client->generate_message_id_at(static_cast<std::uint64_t>(time < 0 ? 0 : time));

  // The route.
  auto routing = run_route(*services, request, target, id, time, status_chat, generation);
  auto routed = co_await std::move(routing);
  if (!routed) co_return std::unexpected(std::move(routed).error());
  PreparedSend prepared = std::move(*routed);

  // The Signal state the route advanced is durable before anything is written.
  auto durable_step = services->make_signal_state_durable ? services->make_signal_state_durable(client)
                                                          : entry::signal_state_durable(client);
  auto durable = co_await std::move(durable_step);
  if (!durable) co_return std::unexpected(std::move(durable).error());

  // A group stanza prepared on one connection never goes out on the next.
  if (prepared.reached_devices && client->connection_generation() != generation) {
    co_return std::unexpected(SendFailure::msg(kConnectionChanged));
  }

  // The acknowledgement waiter.
  std::uint64_t waiter_sequence = 0;
  if (!request.retransmission && prepared.phash) {
    PhashCheckData data = prepared.ack_check ? std::move(*prepared.ack_check) : plain_check(target, prepared);
    ResponseWaiter waiter = prepared.reached_devices ? ResponseWaiter::generation_phash(std::move(data), generation)
                                                     : ResponseWaiter::phash(std::move(data));
    waiter_sequence = store_waiter(*client, id, std::move(waiter));
  }

  // Final attributes.
  Node stanza = std::move(prepared.stanza);
  if (status_chat) stanza.attrs.set_to(status_broadcast_jid());
  if (request.stanza_type) stanza.attrs.set_type(stanza_type_text(*request.stanza_type));

  // The write.
  auto writing = client->send_stanza(std::move(stanza));
  auto written = co_await std::move(writing);
  if (!written) {
    if (waiter_sequence != 0) remove_waiter(*client, id, waiter_sequence);
    co_return std::unexpected(SendFailure::from(std::move(written).error()));
  }

  // Bookkeeping; none of it fails the send any more.
  if (!request.retransmission && prepared.message_secret && services->secret_env) {
    std::vector<std::uint8_t> secret(prepared.message_secret->begin(), prepared.message_secret->end());
    auto recording = ferrule::message::msg_secret::record_outgoing(*services->secret_env, target, message, id,
                                                                   std::move(secret), time,
                                                                   prepared.sender_identity);
    co_await std::move(recording);
  }
  if (prepared.after_write) {
    auto bookkeeping = prepared.after_write();
    co_await std::move(bookkeeping);
  }
  prepared.chat_lock.reset();

  if (prepared.issue_tc_token_after_send && services->issue_tc_token) {
    const std::weak_ptr<Client> weak = client->weak_from_this();
    if (auto strong = weak.lock()) {
      auto issuing = services->issue_tc_token(strong, target);
      strong->runtime()->spawn(std::move(issuing), "tctoken issuance");
    } else {
      ferrule::ferrobase::support::logger_for("Client/TcToken")
          ->debug("Skipping fire-and-forget issuance: client dropped");
    }
  }
  log->debug("Sent message {} to {}", id, ferrule::ferrobase::binary::jid::log_pseudonym(target.to_string()));
  co_return std::move(prepared.delivery);
}

}  // namespace ferrule::send
