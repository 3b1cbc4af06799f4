// plaintext_handling.cpp - one decrypted <enc> child to a message: decode,
// device-sent check, revoke ack release, sender-key distribution,
// own-account protocol messages, resend suppression and dispatch.
#include "ferrule/src/message/receive/plaintext/plaintext_handling.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <span>
#include <utility>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/features/signal/sender_key_distribution.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/msg_secret/handle_incoming.h"
#include "ferrule/src/message/msg_secret/record_secrets.h"
#include "ferrule/src/message/receive/plaintext/durability_replay.h"
#include "ferrule/src/message/receive/plaintext/plaintext_decode.h"
#include "ferrule/src/message/receive/plaintext/plaintext_services.h"
#include "ferrule/src/message/special/app_state_key_share.h"
#include "ferrule/src/message/special/own_account_messages.h"
#include "ferrule/src/send/participant_hash.h"

namespace ferrule::message::receive::plaintext {

namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferroschema::Message;
using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
namespace protocol = ferrule::ferrobase::libsignal::protocol;

std::shared_ptr<spdlog::logger> ph_receive_log() {
  return ferrule::ferrobase::support::logger_for("ferrule::message::receive");
}
std::shared_ptr<spdlog::logger> ph_special_log() {
  return ferrule::ferrobase::support::logger_for("ferrule::message::special");
}
std::shared_ptr<spdlog::logger> ph_cipher_log() {
  return ferrule::ferrobase::support::logger_for("ferrobase_libsignal::protocol::group_cipher");
}

std::string ph_shown(const Jid& jid) { return ferrule::handlers::redacted_jid(jid); }

/// Kinds a malformed or hostile distribution causes (warn); the others
/// point at the store or the engine (error).
bool ph_input_kind(SignalErrorKind kind) {
  switch (kind) {
    case SignalErrorKind::InvalidArgument:
    case SignalErrorKind::InvalidProtobufEncoding:
    case SignalErrorKind::CiphertextMessageTooShort:
    case SignalErrorKind::LegacyCiphertextVersion:
    case SignalErrorKind::UnrecognizedCiphertextVersion:
    case SignalErrorKind::UnrecognizedMessageVersion:
    case SignalErrorKind::NoKeyTypeIdentifier:
    case SignalErrorKind::BadKeyType:
    case SignalErrorKind::BadKeyLength:
    case SignalErrorKind::InvalidMessage:
      return true;
    default:
      return false;
  }
}

/// The participant hash of the broadcast's recipients equals `phash`; a
/// list too large to hash counts as a mismatch.
bool ph_phash_matches(const std::vector<Jid>& recipients, const std::string& phash) {
  const auto hash = ferrule::send::participant_hash(recipients);
  return hash && *hash == phash;
}

void ph_check_device_sent(const ferrule::client::Client& client, const Message& message, const MessageInfo& info) {
  if (!ferrule::message::special::from_own_device(client, info)) {
    ph_receive_log()->warn("[msg:{}] DeviceSentMessage present but sender {} is not self", info.id,
                           ph_shown(info.source.sender));
  }
  const auto& wrapper = message.device_sent_message();
  if (wrapper.has_phash() && !info.broadcast_recipients.empty() &&
      !ph_phash_matches(info.broadcast_recipients, wrapper.phash())) {
    ph_receive_log()->warn("[msg:{}] bcl hash mismatch on device-sent broadcast (expected={}); keeping message "
                           "(validate-only)",
                           info.id, wrapper.phash());
  }
}

void ph_release_revoked_ack(ferrule::client::Client& client, const Message& message, const MessageInfo& info) {
  if (info.source.chat.server != JidServer::Group || !message.has_protocol_message()) return;
  const auto& revoke = message.protocol_message();
  if (!revoke.has_type() || revoke.type() != ferrule::ferroschema::ProtocolMessage::REVOKE || !revoke.has_key()) return;
  const auto& key = revoke.key();
  if (!key.has_id() || key.id().empty() || !key.has_remote_jid()) return;
  const auto remote = Jid::parse(key.remote_jid());
  if (!remote || !(*remote == info.source.chat)) return;
  bool own_participant = false;
  if (key.has_participant()) {
    const auto participant = Jid::parse(key.participant());
    const auto own_pn = client.own_pn();
    own_participant = participant && own_pn && is_own_address(*participant, *own_pn, client.own_lid());
  }
  const bool own_revoke = info.source.is_from_me && key.from_me() && (!key.has_participant() || own_participant);
  const bool admin_revoke_of_own = own_participant && info.edit.text() == "8";
  if (own_revoke || admin_revoke_of_own) {
    client.remove_ack_waiter(key.id());
  }
}

Task<void> ph_store_sender_key_distribution(ClientPtr client, const Message& message, const MessageInfo& info) {
  if (!message.has_sender_key_distribution_message() ||
      !message.sender_key_distribution_message().has_axolotl_sender_key_distribution_message()) {
    co_return;
  }
  const auto& bytes = message.sender_key_distribution_message().axolotl_sender_key_distribution_message();
  std::expected<void, SignalError> done;
  // Either encoding peers use: the standard form or the bare body.
  const auto parsed = ferrule::features::signal::sender_key_distribution::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!parsed) {
    done = std::unexpected(SignalError::invalid_argument(parsed.error()));
  } else {
    const auto address = protocol::with_jid(info.source.sender.to_bare());
    const auto name = ferrule::ferrobase::libsignal::store::SenderKeyName::from_address(info.source.chat, address);
    ferrule::client::signal_store::SignalStoreAdapter stores(client->persistence(), client->signal_cache());
    auto finding = stores.sender_key_lock(name);
    const auto lock = co_await std::move(finding);
    auto locking = lock->lock();
    auto held = co_await std::move(locking);
    ph_cipher_log()->debug("Processing SenderKey distribution for group {} from sender {} with chain ID {}",
                           ferrule::handlers::redacted_jid_text(name.group_id()),
                           ph_shown(info.source.sender.to_bare()), parsed->chain_id());
    auto loading = stores.load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) {
      done = std::unexpected(std::move(loaded.error()));
    } else {
      protocol::SenderKeyRecord record = loaded->has_value() ? std::move(**loaded) : protocol::SenderKeyRecord{};
      auto added = record.add_state(parsed->message_version(), parsed->chain_id(), parsed->iteration(),
                                    parsed->chain_key(), parsed->signing_key(), std::nullopt);
      if (!added) {
        done = std::unexpected(std::move(added.error()));
      } else {
        auto storing = stores.store_sender_key(name, std::move(record));
        auto stored = co_await std::move(storing);
        if (!stored) done = std::unexpected(std::move(stored.error()));
      }
    }
  }
  if (done) {
    ph_special_log()->debug("Successfully processed sender key distribution for group {} from {}",
                            ph_shown(info.source.chat), ph_shown(info.source.sender));
    co_return;
  }
  const auto level = ph_input_kind(done.error().kind()) ? spdlog::level::warn : spdlog::level::err;
  ph_special_log()->log(level, "[msg:{}] Failed to process SenderKeyDistributionMessage from {}: {}", info.id,
                        ph_shown(info.source.sender), done.error().debug());
}

void ph_start_key_share(const ClientPtr& client, const PlaintextServices& services,
                        ferrule::message::special::PendingKeyRequest request, BatchState barrier) {
  if (services.options().spawn_key_share) {
    services.options().spawn_key_share(client, std::move(request), std::move(barrier));
    return;
  }
  ferrule::message::special::spawn_app_state_key_share(client, std::move(request.requester),
                                                       std::move(request.key_ids), std::move(barrier));
}

bool ph_carries_addon(const Message& message) {
  return message.has_enc_reaction_message() || message.has_enc_comment_message() ||
         message.has_secret_encrypted_message();
}

}  // namespace

Task<std::expected<PlaintextOutcome, PlaintextError>> handle_decrypted_plaintext(ClientPtr client,
                                                                                 DecryptedChild child) {
  const InfoPtr info = std::move(child.info);
  const auto services = PlaintextServices::of(client);

  // 1-3: unpad, show the observer, decode.
  auto unpadded = unpad_plaintext(std::move(child.plaintext), child.enc_version);
  if (!unpadded) co_return std::unexpected(unpadded.error());
  if (services->options().raw_plaintext_observer) {
    services->options().raw_plaintext_observer(RawPlaintext{child.enc_type, info, child.position, child.state,
                                                            child.session_type, *unpadded});
  }
  auto decoded = decode_plaintext(*unpadded);
  if (!decoded) co_return std::unexpected(decoded.error());
  ph_receive_log()->debug("[msg:{}] Successfully decrypted message from {}: type={} [batch path]", info->id,
                          ph_shown(info->source.sender), child.enc_type);

  // 4-5: check and unwrap a copy sent from another own device.
  Message message = std::move(decoded->message);
  if (message.has_device_sent_message()) ph_check_device_sent(*client, message, *info);
  message = unwrap_device_sent_message(std::move(message));

  // 6: a revoke replaces a group message whose ack we may still wait for.
  ph_release_revoked_ack(*client, message, *info);

  // 7: the sender-key distribution it carries.
  auto distributing = ph_store_sender_key_distribution(client, message, *info);
  co_await std::move(distributing);

  // 8: protocol messages only own devices may send.
  std::optional<ferrule::message::special::LiftedNotification> lifted;
  if (decoded->notification) {
    lifted.emplace(ferrule::message::special::LiftedNotification{
        std::make_shared<const ferrule::ferroschema::HistorySyncNotification>(std::move(*decoded->notification)),
        std::move(decoded->inline_payload)});
  }
  auto applying = ferrule::message::special::apply_own_account_messages(client, message, info, std::move(lifted));
  auto pending = co_await std::move(applying);

  // 9: nothing but a sender-key distribution: no event.
  if (is_sender_key_distribution_only(message)) {
    ph_receive_log()->debug("[msg:{}] Skipping event dispatch for sender key distribution message", info->id);
    co_return PlaintextOutcome{.plaintext_dispatched = false, .skdm_only = true};
  }

  // 10: a resend of content already delivered is not raised again.
  std::optional<Message> replacement;
  auto& memory = services->resend_memory();
  if (memory.enabled()) {
    const auto key = message_key_hash(*info);
    const auto alternate = alternate_message_key_hash(*info);
    if (memory.has_live(key, alternate)) {
      const auto& env = services->options().secret_env;
      if (env && ph_carries_addon(message)) {
        auto opening = ferrule::message::msg_secret::handle_incoming(
            *env, message, ferrule::message::msg_secret::secret_info_of(*info));
        replacement = co_await std::move(opening);
      }
      const auto fingerprint = content_digest(replacement ? *replacement : message);
      const bool buffer_in_use = client->inbound_durability_hook() != nullptr;
      if (memory.suppresses(key, alternate, fingerprint, buffer_in_use)) {
        if (env) {
          auto recording = ferrule::message::msg_secret::record_incoming(
              *env, message, ferrule::message::msg_secret::secret_info_of(*info));
          co_await std::move(recording);
        }
        bool replayed = false;
        const bool status = is_status_broadcast(info->source.chat);
        if (!status) {
          auto replaying = services->options().replay ? services->options().replay(client, info)
                                                      : replay_from_pending_inbound(client, info);
          replayed = co_await std::move(replaying);
        }
        if (status || !replayed) {
          services->count_suppressed_resend();
          ph_receive_log()->debug("[msg:{}] already dispatched for this sender; suppressing the resend's event",
                                  info->id);
        }
        if (pending) ph_start_key_share(client, *services, std::move(*pending), nullptr);
        co_return PlaintextOutcome{.plaintext_dispatched = true, .skdm_only = false};
      }
    }
  }

  // 11-12: hand it on; answer a key request once the request is durable.
  const bool want_barrier = pending.has_value();
  auto dispatching = services->options().dispatch
                         ? services->options().dispatch(client, std::move(message), std::move(replacement), info,
                                                        want_barrier)
                         : ferrule::message::dispatch::dispatch_message(client, std::move(message),
                                                                        std::move(replacement), info, want_barrier);
  const auto outcome = co_await std::move(dispatching);
  if (pending) {
    if (outcome.is_durable()) {
      ph_start_key_share(client, *services, std::move(*pending), nullptr);
    } else if (outcome.is_staged() && outcome.barrier) {
      ph_start_key_share(client, *services, std::move(*pending), outcome.barrier);
    } else {
      ph_receive_log()->warn(
          "[msg:{}] Deferring app-state key-share recovery to the requester's retry because the inbound request "
          "was not durable",
          info->id);
    }
  }
  co_return PlaintextOutcome{.plaintext_dispatched = true, .skdm_only = false};
}

}  // namespace ferrule::message::receive::plaintext
