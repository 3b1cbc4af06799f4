#include "ferrule/src/message/receive/decrypt/group_batch.h"

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#include "ferrule/ferrobase/libsignal/core/address_redaction.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/message/message_source.h"
#include "ferrule/src/message/receive/decrypt/failure_reason.h"
#include "ferrule/src/message/receive/decrypt/pass_support.h"
#include "ferrule/src/message/receive/decrypt/undecryptable.h"

namespace ferrule::message::receive::decrypt {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::client::signal_store::SignalStoreAdapter;
using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::libsignal::core::ByteView;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
using ferrule::ferrobase::libsignal::store::SenderKeyName;
using ferrule::retry::RetryReason;

namespace {

std::shared_ptr<spdlog::logger> cipher_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrobase_libsignal::protocol::group_cipher");
  return logger;
}

std::optional<RetryReason> group_retry_reason(SignalErrorKind kind) {
  switch (kind) {
    case SignalErrorKind::UnrecognizedMessageVersion:
    case SignalErrorKind::InvalidMessage:
      return RetryReason::InvalidMessage;
    case SignalErrorKind::SignatureValidationFailed:
      return RetryReason::InvalidSignature;
    case SignalErrorKind::InvalidSenderKeySession:
      return RetryReason::InvalidSession;
    default:
      return std::nullopt;
  }
}

Task<bool> device_known(const ClientPtr& client, const DecryptHooks& hooks, const Jid& sender) {
  if (!hooks.check_device) co_return true;
  auto checking = hooks.check_device(client, sender.to_bare(), sender.device);
  co_return co_await std::move(checking);
}

}  // namespace

Task<std::expected<Bytes, SignalError>> group_decrypt(protocol::storage::SenderKeyRecordStore& store,
                                                      const SenderKeyName& name, ByteView ciphertext) {
  auto message = protocol::SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(ciphertext.begin(), ciphertext.end()));
  if (!message) co_return std::unexpected(std::move(message.error()));
  auto loading = store.load_sender_key(name);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) {
    co_return std::unexpected(SignalError::no_sender_key_state(
        fmt::format("no sender key record for group {} sender {}", name.group_id(), name.sender())));
  }
  auto& record = **loaded;
  if (record.state_for_chain_id(message->chain_id()) == nullptr) {
    std::vector<std::uint32_t> known;
    for (const auto& state : record.states) known.push_back(state.chain_id());
    cipher_log()->debug("SenderKey could not find chain ID {} (known chain IDs: {})", message->chain_id(), known);
    co_return std::unexpected(SignalError::no_sender_key_state(fmt::format(
        "no sender key state for chain id {} (known chain IDs: {})", message->chain_id(), fmt::join(known, ", "))));
  }
  auto plaintext = protocol::group_decrypt(record, ciphertext);
  if (!plaintext) {
    if (plaintext.error().kind() == SignalErrorKind::InvalidMessage) {
      cipher_log()->error("sender key decryption failed: {}", "failed to decrypt");
    }
    co_return std::unexpected(std::move(plaintext.error()));
  }
  auto storing = store.store_sender_key(name, std::move(record));
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return std::move(*plaintext);
}

Task<void> decrypt_group_batch(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                               StanzaPtr stanza, std::vector<classify::EncNodeEntry> children, bool loud) {
  if (children.empty()) co_return;
  const Jid& sender = info->source.sender;
  const Jid& chat = info->source.chat;
  const auto address = protocol::with_jid(sender.to_bare());
  const auto name = SenderKeyName::from_address(chat, address);
  SignalStoreAdapter stores(client->persistence(), client->signal_cache());
  auto finding = stores.sender_key_lock(name);
  const auto lock = co_await std::move(finding);

  for (const auto& entry : children) {
    receive_log()->debug("Looking up sender key for group {} with sender address {} (from sender JID: {})",
                         shown(chat), ferrule::ferrobase::libsignal::core::redacted(address), shown(sender));
    std::expected<Bytes, SignalError> result;
    {
      auto locking = lock->lock();
      auto held = co_await std::move(locking);
      auto decrypting = group_decrypt(stores, name, entry.ciphertext.span());
      result = co_await std::move(decrypting);
    }
    const auto now = client->clock()->system_now();
    if (result) {
      auto checking = device_known(client, *hooks, sender);
      const bool known = co_await std::move(checking);
      if (!known) {
        receive_log()->debug("[msg:{}] Unknown device {}, triggering device sync", info->id, shown(sender));
        if (hooks->queue_device_sync) hooks->queue_device_sync(client, info);
      }
      if (!hooks->handle_plaintext) continue;
      auto handling = hooks->handle_plaintext(client, make_child(std::move(*result), entry, info));
      auto handled = co_await std::move(handling);
      if (!handled) {
        receive_log()->warn("Failed processing group plaintext (batch): {}", handled.error().message());
        publish_decrypt_failure(client, *hooks, "skmsg", info, entry.position, DecryptFailureReason::ProcessingFailed);
      }
      continue;
    }
    const auto& error = result.error();
    const auto kind = error.kind();
    if (kind == SignalErrorKind::NoSenderKeyState) {
      publish_decrypt_failure(client, *hooks, "skmsg", info, entry.position, DecryptFailureReason::NoSenderKey);
      if (info->is_expired_status(now)) {
        receive_log()->debug("[msg:{}] Skipping retry for expired status from {}", info->id, shown(sender));
        continue;
      }
      auto checking = device_known(client, *hooks, sender);
      const bool known = co_await std::move(checking);
      receive_log()->debug("No sender key state for group message [msg:{}] from {}: {}. Sending retry receipt.",
                           info->id, shown(sender), error.message());
      if (!known && hooks->queue_device_sync) hooks->queue_device_sync(client, info);
      auto retrying = on_undecryptable(client, hooks, info, stanza,
                                       known ? RetryReason::NoSession : RetryReason::UnknownCompanionNoPrekey, loud);
      co_await std::move(retrying);
      continue;
    }
    if (kind == SignalErrorKind::DuplicatedMessage) {
      receive_log()->debug(
          "Skipping already-processed sender key message from {} in group {} (iteration {}, counter {}). This is "
          "normal during reconnection.",
          shown(sender), shown(chat), error.first_number(), error.second_number());
      if (ferrule::message::is_status_broadcast(chat) || !hooks->replay) continue;
      auto replaying = hooks->replay(client, info);
      static_cast<void>(co_await std::move(replaying));
      continue;
    }
    publish_decrypt_failure(client, *hooks, "skmsg", info, entry.position, group_failure_reason(error));
    if (info->is_expired_status(now)) {
      receive_log()->debug("[msg:{}] Ignoring decrypt error for expired status from {}: {}", info->id, shown(sender),
                           error.message());
      continue;
    }
    const std::string line = fmt::format("Group batch decrypt failed [msg:{}] for group {} sender {}: {}", info->id,
                                         shown(chat), ferrule::ferrobase::libsignal::core::redacted(address),
                                         error.message());
    if (const auto retry = group_retry_reason(kind)) {
      log_loud(loud, line + ". Sending retry receipt.");
      auto retrying = on_undecryptable(client, hooks, info, stanza, *retry, loud);
      co_await std::move(retrying);
      continue;
    }
    log_loud(loud, line);
    auto dispatching = dispatch_undecryptable_once(client, info, loud);
    static_cast<void>(co_await std::move(dispatching));
    if (!ferrule::message::is_status_broadcast(chat) && hooks->spawn_nack) {
      hooks->spawn_nack(client, info, stanza, MessageFailureReason(MessageFailureReason::Kind::UnhandledError));
    }
  }
}

}  // namespace ferrule::message::receive::decrypt
