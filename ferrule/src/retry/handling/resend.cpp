#include "ferrule/src/retry/handling/resend.h"

#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/enc_node.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/cached_records/group_info_from_cached.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferrobase/src/messages/peer_plaintexts.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/adapters/signal_state.h"
#include "ferrule/src/client/builder/client_signal_state_host.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/message/edit_attribute.h"
#include "ferrule/src/retry/handling/retry_signal.h"
#include "ferrule/src/send/encrypt/group_encrypt.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "ferrule/src/send/encrypt/session_plan.h"
#include "ferrule/src/send/locks/signal_address_locks.h"
#include "ferrule/src/send/repair/phash_mismatch.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::retry::handling {

namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::messages::EditAttribute;
using ResendResult = std::expected<void, GeneralError>;

std::shared_ptr<spdlog::logger> resend_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

std::unexpected<GeneralError> resend_failure(std::string text) { return std::unexpected(GeneralError::msg(std::move(text))); }

/// The outgoing "edit" of a kept message, as the send wrote it.
std::optional<EditAttribute> resend_edit_of(const ferrule::ferroschema::Message& message) {
  const auto edit = ferrule::message::edit_attribute(message);
  if (!edit) return std::nullopt;
  using From = ferrule::message::EditAttribute::Kind;
  using To = EditAttribute::Kind;
  switch (edit->kind) {
    case From::Empty:
      return EditAttribute(To::Empty);
    case From::MessageEdit:
      return EditAttribute(To::One);
    case From::PinInChat:
      return EditAttribute(To::Two);
    case From::AdminEdit:
      return EditAttribute(To::Three);
    case From::SenderRevoke:
      return EditAttribute(To::Seven);
    case From::AdminRevoke:
      return EditAttribute(To::Eight);
    case From::Other:
      return EditAttribute::text(edit->other);
  }
  return std::nullopt;
}

/// The checks of a pairwise routing; the error text of the first that fails.
std::optional<std::string> pairwise_routing_error(const ResendInput& input,
                                                  const std::optional<std::string>& addressing_mode) {
  if (input.kind == RetransmitClass::Direct) {
    if (!is_user_jid(input.requester)) return "direct retry destination must be a user JID";
    if (input.recipient && !is_user_jid(*input.recipient)) return "direct retry recipient must be a user JID";
  } else {
    if (!is_user_jid(input.requester)) return "participant retry target must be a user device JID";
    if (input.chat.server != JidServer::Group && input.chat.server != JidServer::Broadcast) {
      return "participant retry destination must be a group or broadcast list";
    }
    if (input.kind == RetransmitClass::Group && !addressing_mode) return "group retry requires an addressing mode";
    if (input.kind == RetransmitClass::Broadcast && addressing_mode) {
      return "broadcast retry must not carry a group addressing mode";
    }
  }
  if (!is_user_jid(input.target)) return "pairwise retry encryption target must be a user device JID";
  return std::nullopt;
}

Task<ResendResult> resend_pairwise(ClientPtr client, std::shared_ptr<RetryState> state, ResendInput input) {
  if (input.message_id.empty()) co_return resend_failure("retry message ID must not be empty");
  if (input.count == 0 || input.count > kRetryAttemptLimit - 1) {
    co_return resend_failure("retry count " + std::to_string(input.count) + " must be in 1.." +
                             std::to_string(kRetryAttemptLimit));
  }
  std::optional<std::string> addressing_mode;
  if (input.kind == RetransmitClass::Group) {
    addressing_mode = input.group && input.group->addressing_mode == ferrule::ferrobase::cached_records::AddressingMode::Lid
                          ? "lid"
                          : "pn";
  }
  if (auto invalid = pairwise_routing_error(input, addressing_mode)) co_return resend_failure(std::move(*invalid));
  const auto resolver = state->services().encrypt_resolver ? state->services().encrypt_resolver(client) : nullptr;
  if (!resolver) co_return resend_failure("no encryption resolver for a retry resend");
  const auto adapter = retry_signal_stores(*client);
  if (!adapter) co_return resend_failure("no Signal store for a retry resend");
  const ferrule::send::encrypt::SignalStores stores{adapter, adapter, adapter};
  const auto persistence = client->persistence();
  const auto device = persistence ? persistence->device_snapshot() : nullptr;
  const ferrule::ferroschema::ADVSignedDeviceIdentity* account = device ? device->account.get() : nullptr;
  const auto& message = *input.message;
  const auto edit = resend_edit_of(message);
  Bytes plaintext = ferrule::ferrobase::messages::merge_context_info(message, nullptr, input.chat).recipient;

  PairwiseStanzaParts parts;
  parts.message_id = input.message_id;
  parts.kind = input.kind;
  parts.chat = input.chat;
  parts.requester = input.requester;
  parts.recipient = input.recipient;
  parts.addressing_mode = addressing_mode;
  parts.type = std::string(ferrule::ferrobase::messages::type_attr(message));
  if (edit) {
    if (const auto value = edit->value()) parts.edit = std::string(*value);
  }
  parts.count = input.count;
  if (const auto media = ferrule::ferrobase::messages::media_type_attr(message)) parts.media_type = std::string(*media);
  parts.hide_decrypt_failure = ferrule::ferrobase::messages::decrypt_fail_hidden(edit, message);
  {
    auto locking = ferrule::send::locks::lock_address(*client, input.target);
    auto held = co_await std::move(locking);
    const std::vector<Jid> devices{input.target};
    auto preparing = ferrule::send::encrypt::prepare_sessions(std::nullopt, *client->runtime(), *resolver, devices, stores);
    auto plan = co_await std::move(preparing);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (!plan->failed_devices.empty()) {
      if (plan->first_error) co_return std::unexpected(std::move(*plan->first_error));
      co_return resend_failure("no Signal session with the retry target");
    }
    const auto address = ferrule::send::encrypt::address_for_device(*plan, devices, 0);
    if (account == nullptr) {
      auto checking = ferrule::ferrobase::libsignal::protocol::restore_checked_out_session(*adapter, address);
      auto pre_key = co_await std::move(checking);
      if (!pre_key) co_return resend_failure(pre_key.error().message());
      if (*pre_key) {
        co_return resend_failure(
            "pairwise retry pkmsg requires <device-identity> (account is None); refusing before message_encrypt to "
            "avoid advancing the sender chain");
      }
    }
    auto encrypting =
        ferrule::ferrobase::libsignal::protocol::message_encrypt(std::move(plaintext), address, *adapter, *adapter);
    auto encrypted = co_await std::move(encrypting);
    if (!encrypted) co_return resend_failure(encrypted.error().message());
    auto kind = ferrule::send::encrypt::ciphertext_kind(std::move(*encrypted));
    if (kind.kind != ferrule::ferrobase::binary::EncKind::Msg && kind.kind != ferrule::ferrobase::binary::EncKind::PreKeyMsg) {
      co_return resend_failure("Unexpected encryption message type for pairwise retry");
    }
    parts.enc_type = kind.pre_key ? "pkmsg" : "msg";
    parts.ciphertext = std::move(kind.bytes);
    auto identity = ferrule::ferrobase::messages::device_identity_bytes(kind.pre_key, account);
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    parts.device_identity = std::move(*identity);
  }
  auto sending = flush_and_send_stanza(client, pairwise_resend_stanza(std::move(parts)));
  co_return co_await std::move(sending);
}

Task<ResendResult> resend_status(ClientPtr client, std::shared_ptr<RetryState> state, ResendInput input) {
  const auto persistence = client->persistence();
  const auto device = persistence ? persistence->device_snapshot() : nullptr;
  if (!device || !device->pn) co_return resend_failure(ferrule::request::ClientError::not_logged_in().message());
  if (!device->lid) co_return resend_failure("cannot retransmit status without a device LID");
  const auto same_device = [&](const Jid& own) {
    return input.target.user.view() == own.user.view() && input.target.device == own.device;
  };
  if (same_device(*device->pn) || same_device(*device->lid)) {
    co_return resend_failure("cannot retransmit a status to the sending device itself");
  }
  const auto resolver = state->services().encrypt_resolver ? state->services().encrypt_resolver(client) : nullptr;
  if (!resolver) co_return resend_failure("no encryption resolver for a retry resend");
  const auto adapter = retry_signal_stores(*client);
  if (!adapter) co_return resend_failure("no Signal store for a retry resend");
  const auto caches = client->caches();
  std::optional<ferrule::cache::HeldLock> chat_lock;
  if (caches) {
    auto locking = ferrule::cache::lock_entry(caches->chat_locks, input.chat);
    chat_lock = co_await std::move(locking);
  }
  ferrule::send::encrypt::GroupEncryptRequest request;
  request.targets = std::vector<Jid>{input.target};
  request.own_pn = *device->pn;
  request.own_lid = *device->lid;
  request.to = input.chat;
  request.id = input.message_id;
  request.account = device->account.get();
  request.edit = resend_edit_of(*input.message);
  if (!input.message->has_message_context_info()) {
    request.encoded_message = input.encoded ? *input.encoded : [&] {
      const auto text = input.message->SerializeAsString();
      return Bytes(text.begin(), text.end());
    }();
  }
  auto encrypting = ferrule::send::encrypt::encrypt_group(
      std::move(request), *input.message, *client->runtime(),
      ferrule::send::encrypt::SignalStores{adapter, adapter, adapter}, *resolver);
  auto prepared = co_await std::move(encrypting);
  if (!prepared) co_return std::unexpected(std::move(prepared.error().error));
  auto sending = flush_and_send_stanza(client, std::move(prepared->node));
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent;
  if (!prepared->targets.empty()) {
    auto marking = ferrule::client::sender_keys::mark_devices(ferrule::client::sender_keys::client_sender_key_host(client),
                                                              input.chat.to_string(), prepared->targets, true, true);
    const auto marked = co_await std::move(marking);
    if (!marked) resend_log()->warn("Failed to record the sender-key holders after a status resend: {}", marked.error().message());
  }
  co_return ResendResult{};
}

}  // namespace

Node pairwise_resend_stanza(PairwiseStanzaParts parts) {
  auto enc = NodeBuilder("enc").attr("v", "2").attr("type", parts.enc_type).attr_u8("count", parts.count);
  if (parts.media_type) enc = std::move(enc).attr("mediatype", *parts.media_type);
  if (parts.hide_decrypt_failure) enc = std::move(enc).attr("decrypt-fail", "hide");
  std::vector<Node> children;
  children.push_back(std::move(enc).bytes(std::move(parts.ciphertext)).build());
  if (parts.device_identity) children.push_back(NodeBuilder("device-identity").bytes(std::move(*parts.device_identity)).build());
  auto message = NodeBuilder("message");
  if (parts.kind == RetransmitClass::Direct) {
    message = std::move(message).attr_jid("to", parts.requester);
    if (parts.recipient) message = std::move(message).attr_jid("recipient", *parts.recipient);
  } else {
    message = std::move(message).attr_jid("to", parts.chat).attr_jid("participant", parts.requester);
    if (parts.addressing_mode) message = std::move(message).attr("addressing_mode", *parts.addressing_mode);
  }
  message = std::move(message).attr("id", parts.message_id).attr("type", parts.type);
  if (parts.edit) message = std::move(message).attr("edit", *parts.edit);
  return std::move(message).children(std::move(children)).build();
}

Task<std::expected<void, GeneralError>> flush_and_send_stanza(ClientPtr client, Node stanza) {
  // The client's installed host keeps one coalesced flush per connection;
  // a client assembled without one gets a host for this call.
  auto host = std::dynamic_pointer_cast<ferrule::client::adapters::SignalStateHost>(client->signal_flush_host());
  if (!host) host = ferrule::client::builder::ClientSignalStateHost::create(client);
  auto flushing = ferrule::client::adapters::persist_or_schedule_flush(std::move(host));
  auto flushed = co_await std::move(flushing);
  if (!flushed) co_return std::unexpected(std::move(flushed.error()));
  auto sending = client->send_stanza(std::move(stanza));
  auto sent = co_await std::move(sending);
  if (!sent) co_return resend_failure(sent.error().message());
  co_return ResendResult{};
}

Task<std::expected<void, GeneralError>> resend(ClientPtr client, std::shared_ptr<RetryState> state,
                                               ResendInput input) {
  if (!client || !state || !input.message) co_return resend_failure("nothing to resend");
  if (input.kind == RetransmitClass::Status) {
    auto resending = resend_status(std::move(client), std::move(state), std::move(input));
    co_return co_await std::move(resending);
  }
  auto resending = resend_pairwise(std::move(client), std::move(state), std::move(input));
  co_return co_await std::move(resending);
}

Task<std::expected<void, GeneralError>> repair_resend(std::shared_ptr<RetryState> state,
                                                      ferrule::send::repair::ResendRequest request) {
  ResendInput input;
  input.message_id = std::move(request.message_id);
  input.message = std::move(request.message);
  input.chat = request.chat;
  input.requester = request.device;
  input.target = request.device;
  input.recipient = std::move(request.recipient);
  input.kind = RetransmitClass::Direct;
  input.count = static_cast<std::uint8_t>(request.attempt == 0 || request.attempt > 4 ? 1 : request.attempt);
  auto resending = resend(std::move(request.client), std::move(state), std::move(input));
  co_return co_await std::move(resending);
}

}  // namespace ferrule::retry::handling
