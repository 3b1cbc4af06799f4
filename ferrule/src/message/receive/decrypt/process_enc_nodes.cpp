#include "ferrule/src/message/receive/decrypt/process_enc_nodes.h"

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/src/client/client.h"
#include "ferrule/src/message/message_source.h"
#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/bot_reply.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"
#include "ferrule/src/message/receive/decrypt/group_batch.h"
#include "ferrule/src/message/receive/decrypt/pass_support.h"
#include "ferrule/src/message/receive/decrypt/session_batch.h"
#include "ferrule/src/message/receive/decrypt/undecryptable.h"

namespace ferrule::message::receive::decrypt {

using ferrule::ferrobase::binary::JidServer;

namespace {

void not_attempted(const ClientPtr& client, const DecryptHooks& hooks, const InfoPtr& info,
                   const std::vector<EncNodeEntry>& entries) {
  for (const auto& entry : entries) {
    publish_decrypt_failure(client, hooks, classify::to_text(entry.enc_type), info, entry.position,
                            DecryptFailureReason::NotAttempted);
  }
}

bool is_group_sender(const Jid& sender) {
  return sender.server == JidServer::Group || ferrule::message::is_status_broadcast(sender);
}

}  // namespace

Task<void> process_enc_nodes(ClientPtr client, classify::ClassifiedMessage message, std::uint64_t generation) {
  auto hooks = installed_decrypt_hooks(client);
  auto processing = process_enc_nodes(std::move(client), std::move(message), generation, std::move(hooks));
  co_await std::move(processing);
}

Task<void> process_enc_nodes(ClientPtr client, classify::ClassifiedMessage message, std::uint64_t generation,
                             std::shared_ptr<const DecryptHooks> hooks) {
  const InfoPtr info = message.info;
  const StanzaPtr stanza = message.stanza;
  const bool loud = message.loud;
  const Jid& sender = message.sender;

  // 1. The sender's own retry count, so that our retry receipts go on from it.
  if (message.sender_retry_count != 0) {
    auto keying = resolved_retry_count_key(client, info);
    auto key = co_await std::move(keying);
    auto seeding = seed_retry_count(client, std::move(key), message.sender_retry_count);
    co_await std::move(seeding);
    receive_log()->debug("[msg:{}] Sender retry count {} pre-seeded into cache", info->id,
                         message.sender_retry_count);
  }

  // 2. Held across every await below, the commit included.
  auto acquiring = client->acquire_message_permit();
  auto permit = co_await std::move(acquiring);

  // 3. A newer connection: the server delivers this message again.
  if (client->connection_generation() != generation) {
    receive_log()->debug(
        "Connection torn down while awaiting the processing permit; leaving message {} for redelivery", info->id);
    not_attempted(client, *hooks, info, message.session_entries);
    not_attempted(client, *hooks, info, message.group_entries);
    not_attempted(client, *hooks, info, message.bot_entries);
    co_return;
  }

  // 4-5. The pairwise pass (never for a group sender).
  const std::size_t session_count = message.session_entries.size();
  const bool had_session_children = session_count != 0;
  receive_log()->debug("Starting PASS 1: Processing {} session establishment messages (pkmsg/msg)", session_count);
  SessionBatchOutcome pass1;
  if (had_session_children && is_group_sender(sender)) {
    receive_log()->debug("Skipping {} session messages from group sender {}", session_count, shown(sender));
    not_attempted(client, *hooks, info, message.session_entries);
  } else if (had_session_children) {
    auto decrypting = decrypt_session_batch(client, hooks, info, stanza, sender, std::move(message.session_entries),
                                            loud);
    pass1 = co_await std::move(decrypting);
  }

  // 6-7. The group pass: only after a pairwise pass that did not fail.
  receive_log()->debug("Starting PASS 2: Processing {} group content messages (skmsg)", message.group_entries.size());
  const auto now = client->clock()->system_now();
  if (!message.group_entries.empty()) {
    const bool due = !had_session_children || (!pass1.failed && (pass1.decrypted || pass1.duplicate));
    if (due) {
      auto decrypting = decrypt_group_batch(client, hooks, info, stanza, std::move(message.group_entries), loud);
      co_await std::move(decrypting);
    } else {
      not_attempted(client, *hooks, info, message.group_entries);
      if (pass1.duplicate) {
        // Processed already: nothing more.
      } else if (info->is_expired_status(now)) {
        receive_log()->debug("[msg:{}] Silently dropping expired status from {}", info->id, shown(sender));
      } else {
        receive_log()->debug("Skipping skmsg decryption for message {} from {} because pkmsg failed to decrypt.",
                             info->id, shown(sender));
        if (!pass1.undecryptable_reported) {
          auto dispatching = dispatch_undecryptable_once(client, info, loud);
          static_cast<void>(co_await std::move(dispatching));
        }
      }
    }
  } else if (pass1.decrypted || pass1.duplicate || !had_session_children) {
    // 8. No group children.
    if (!pass1.decrypted && pass1.duplicate && !pass1.undecryptable_reported &&
        !ferrule::message::is_status_broadcast(info->source.chat)) {
      // Every decryptable child was processed already.
      if (hooks->replay) {
        auto replaying = hooks->replay(client, info);
        static_cast<void>(co_await std::move(replaying));
      }
    } else if (pass1.decrypted && pass1.skdm_only && !pass1.undecryptable_reported && !pass1.plaintext_dispatched &&
               !pass1.plaintext_failed && !pass1.failed && message.bot_entries.empty()) {
      // Only a sender-key distribution: no dispatch will queue its receipt.
      if (hooks->queue_delivery_receipt) hooks->queue_delivery_receipt(client, info);
    }
  } else if (!pass1.undecryptable_reported) {
    log_loud(loud, fmt::format("Message {} from {} failed to decrypt and has no group content. Dispatching "
                               "UndecryptableMessage event.",
                               info->id, shown(sender)));
    auto dispatching = dispatch_undecryptable_once(client, info, loud);
    static_cast<void>(co_await std::move(dispatching));
  }

  // 9. Bot replies.
  if (!message.bot_entries.empty()) {
    const auto target = bot_reply_target(*info);
    for (auto& entry : message.bot_entries) {
      auto replying = decrypt_bot_reply(client, hooks, info, stanza, target, std::move(entry));
      co_await std::move(replying);
    }
  }

  // 10. The Signal state this message advanced becomes durable with it.
  const bool batched = hooks->batched_commit_mode && hooks->batched_commit_mode(client);
  if (batched) {
    if (hooks->commit_staged_if_full) {
      auto committing = hooks->commit_staged_if_full(client);
      co_await std::move(committing);
    }
  } else if (hooks->schedule_signal_flush) {
    hooks->schedule_signal_flush(client, generation);
  }
  // 11. The permit goes back here.
}

}  // namespace ferrule::message::receive::decrypt
