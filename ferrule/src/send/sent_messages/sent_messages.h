// sent_messages.h - sent messages kept for retries and group repair. A
// device that cannot decrypt a message asks for it again with a retry
// receipt, and a group whose participant hash no longer matches is repaired
// by sending a message again; both need the message long after its send.
//
//   co_await sent_messages::store(client, chat, id, message);          // every send
//   auto message = co_await sent_messages::take_for_retry(client, key); // a retry
//   auto payload = co_await sent_messages::load_for_repair(client, chat, id);
//
// Every sent message is written to the store's `sent_messages` table, keyed
// by the chat in its LID form (when the LID is known) and the message id;
// the periodic store expiry removes rows older than the client's
// sent-message retention. The client's `recent_sent_messages` cache, when
// its bound is not 0, keeps recent payloads in front of the store (bounded,
// each entry for its time to live); a send then does not wait for the
// store write. Failures are logged (target "ferrule::client::sender_keys")
// and show as an absent message; the callers never see them.
#ifndef FERRULE_SRC_SEND_SENT_MESSAGES_SENT_MESSAGES_H
#define FERRULE_SRC_SEND_SENT_MESSAGES_SENT_MESSAGES_H

#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/client_cache_types.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::sent_messages {

using ferrule::cache::SentMessageKey;
using ferrule::cache::SentPayload;
using ferrule::ferrobase::binary::Jid;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// The log target of these operations.
inline constexpr const char* kLogTarget = "ferrule::client::sender_keys";

/// Cache only: a phone-number chat (user or hosted server) in its LID form
/// (LID or hosted LID server, device kept) when the client's LID/phone
/// cache knows the user; any other chat, or an unknown user, unchanged.
[[nodiscard]] Task<Jid> resolve_lid_jid(const ferrule::client::Client& client, Jid chat);
/// Cache only: the other addressing form of a phone-number or LID chat
/// (device kept), or none.
[[nodiscard]] Task<std::optional<Jid>> cached_counterpart_jid(const ferrule::client::Client& client, Jid chat);
/// The key of a kept message: its id and the chat in its LID form.
[[nodiscard]] Task<SentMessageKey> sent_message_key(const ferrule::client::Client& client, Jid chat,
                                                    std::string message_id);

/// Whether the client keeps recent sent messages in memory (its cache's
/// bound is not 0).
[[nodiscard]] bool cache_on(const ferrule::client::Client& client);

/// Keeps `message` (or `encoded`, its encoding, when the caller has it) for
/// retries. Cache off: writes the store row and waits for it. Cache on:
/// puts the payload into the cache and writes the row in the background.
[[nodiscard]] Task<void> store(std::shared_ptr<ferrule::client::Client> client, Jid chat, std::string message_id,
                               const ferrule::ferroschema::Message& message,
                               std::optional<SentPayload> encoded = std::nullopt);
/// Takes the kept message out: the cached copy (its stored copy is then
/// deleted in the background), else the store row (read and deleted in one
/// transaction). A cached copy that does not decode falls back to the
/// store. Null when nothing is kept or it cannot be read.
[[nodiscard]] Task<std::unique_ptr<ferrule::ferroschema::Message>> take_for_retry(
    std::shared_ptr<ferrule::client::Client> client, SentMessageKey key);
/// The cached copy, decoded, left in place; never reads the store. Null
/// when the cache is off, holds nothing or its payload does not decode.
[[nodiscard]] Task<std::unique_ptr<ferrule::ferroschema::Message>> peek_cached(const ferrule::client::Client& client,
                                                                               SentMessageKey key);
/// The kept payload, left in place: the cache first, else the store.
[[nodiscard]] Task<std::optional<SentPayload>> get(const ferrule::client::Client& client, SentMessageKey key);
/// The kept payload for group repair: under the chat's key first, then
/// under its other addressing form (the chat as given when the key changed
/// it, else the counterpart the LID/phone cache knows).
[[nodiscard]] Task<std::optional<SentPayload>> load_for_repair(const ferrule::client::Client& client, Jid chat,
                                                               std::string message_id);

}  // namespace ferrule::send::sent_messages

#endif  // FERRULE_SRC_SEND_SENT_MESSAGES_SENT_MESSAGES_H
