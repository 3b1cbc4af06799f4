// undecryptable.h - what happens to a message this client could not
// decrypt: the UndecryptableMessage event (once per message), and the
// background retry task that counts the attempt, asks the sending device
// for the message again with a retry receipt and then acknowledges the
// stanza.
//
//   co_await on_undecryptable(client, hooks, info, stanza, RetryReason::BadMac, loud);
//
// The retry tasks of a client are bounded (DecryptHooks::retry_budget); one
// that finds no slot is dropped unacknowledged, so that the server delivers
// the message again. Log target ferrule::message::retry.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_UNDECRYPTABLE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_UNDECRYPTABLE_H

#include <cstdint>
#include <string>

#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"

namespace ferrule::message::receive::decrypt {

/// The most retry receipts sent for one message.
inline constexpr std::uint8_t kMaxRetryAttempts = 5;

/// Publishes UndecryptableMessage for `info` unless it was published for
/// the same (id, chat, sender) within the cache's time to live; true when
/// it published. (`loud` is accepted for symmetry with on_undecryptable;
/// the event does not carry it.)
[[nodiscard]] Task<bool> dispatch_undecryptable_once(const ClientPtr& client, InfoPtr info, bool loud);

/// dispatch_undecryptable_once, then the retry task with `reason` (when the
/// client's flush scope and the retry budget admit it). A hidden failure
/// (`loud` false) marks its retry receipt with the <meta> child. A message
/// another device of the account sent one-to-one gets only its receipt.
[[nodiscard]] Task<void> on_undecryptable(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                                          StanzaPtr stanza, ferrule::retry::RetryReason reason, bool loud);

/// The key of a message's retry count: "{chat}:{id}:{sender}", the JIDs as
/// they are given.
[[nodiscard]] std::string retry_count_key(const Jid& chat, std::string_view id, const Jid& sender);

/// retry_count_key with the chat and sender in their LID form where the
/// client's LID-PN cache knows one, so that a sender's move from its phone
/// number to its LID between two attempts does not start the count afresh.
[[nodiscard]] Task<std::string> resolved_retry_count_key(ClientPtr client, InfoPtr info);

/// Raises the stored retry count of `key` to `count` (never lowers it).
[[nodiscard]] Task<void> seed_retry_count(const ClientPtr& client, std::string key, std::uint8_t count);

/// Counts one more attempt for `key` with `reason`: the new count (1 to
/// 5), or none when 5 attempts were made already.
[[nodiscard]] Task<std::optional<std::uint8_t>> next_retry_count(const ClientPtr& client, std::string key,
                                                                 ferrule::retry::RetryReason reason);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_UNDECRYPTABLE_H
